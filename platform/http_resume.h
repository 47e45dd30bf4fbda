#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace platform {

// Decides, for one transfer, whether a body whose connection broke is asked
// for again from where it stopped, what the request for the rest says, and
// whether the answer to it may go on the bytes already held. It knows
// nothing of the connection: the transfer tells it what arrived and when,
// so every rule here is a rule over values.
//
// A transfer goes on after a break only when all of this holds:
//  - the break was one of the connection (ConnectionBroke), not an answer
//    of the server, and some of the body was held by then;
//  - the whole body's length is known (announced by the first response, or
//    given by the caller), so that "the same total" can be checked;
//  - the first response named a validator (a strong ETag, else a
//    Last-Modified date) that the request for the rest sends as If-Range,
//    or the caller holds the whole body to a digest, so that bytes of two
//    different bodies can never be installed as one;
//  - fewer than HttpTimeouts::resume_attempts requests in a row ended
//    without adding to the most that was ever held, and fewer than that
//    many answers started the body again from 0: a server that always cuts
//    at the same point is not asked for ever.
// After a break that followed progress the rest is asked for at once: the
// line worked a moment ago, and a wait there would cost every break of a
// line that drops often. Each break that added nothing waits before the
// next request: resume_backoff, then four times as long each time (250 ms,
// 1 s, 4 s, 16 s with the defaults), so the attempts span some 21 s: a
// line that dropped is often back within a second, a Wi-Fi or mobile link
// that lost its station within some seconds, and all of it stays well
// within the stall limit.
//
// The answer to a request for the rest must be a 206 whose Content-Range
// starts where the held bytes end and gives the same total; a 200 carries
// the whole body again (the validator no longer matched, or the server
// ignores ranges), so the held bytes are dropped and it goes on from 0;
// anything else fails the transfer.
class BodyResumption {
 public:
  using Clock = std::chrono::steady_clock;

  // What the caller's body_begin is told at the end of a 2xx response's
  // headers.
  enum class Start {
    kFirst,      // the first body of the transfer: tell body_begin
    kContinued,  // the rest of the body held so far: nothing to tell
    kRestarted,  // the whole body anew: drop what is held, tell body_begin
  };

  BodyResumption(const HttpResume& options, const HttpTimeouts& limits);

  // The range the next request asks for ("N-", the bytes from N on), or
  // nothing when it asks for the whole body.
  std::optional<std::string> Range() const;
  // The If-Range header line for the next request, or nothing.
  std::optional<std::string> IfRange() const;

  // A response's status line, then each of its header lines as they come.
  void ResponseBegan();
  void HeaderLine(std::string_view line);
  // The end of a 2xx response's headers, with its status and the body length
  // it announced (-1: none). Throws HttpError when its body may not go on
  // the bytes held.
  Start BodyBegins(long status, std::int64_t content_length);

  // Body bytes that arrived for the caller.
  void Received(std::int64_t bytes) { held_ += bytes; }
  // All the body bytes the caller holds, from the start of the body.
  std::int64_t held() const { return held_; }
  // The whole body's length, or -1 while it is not known.
  std::int64_t total() const { return total_; }
  // Whether the body ended short of its known length, though the
  // connection was closed as if it were complete.
  bool EndedShort() const { return total_ >= 0 && held_ < total_; }

  // Drops what is held: the caller's restart handler.
  void Restart() const { options_.restart(); }

  // The request broke at `now`: whether the rest may be asked for, at
  // due(). Counts the break against the attempts.
  bool ConnectionBroke(Clock::time_point now);
  Clock::time_point due() const { return due_; }

 private:
  // The current response's strong ETag, else its Last-Modified date: a weak
  // ETag names a meaning, not bytes, so it cannot vouch for a range.
  std::string StrongValidator() const;

  const HttpResume options_;
  const std::chrono::milliseconds backoff_;
  const int attempts_;
  std::int64_t held_ = 0;
  std::int64_t total_ = -1;
  // What the request for the rest sends as If-Range: a strong ETag or a
  // Last-Modified date of the first response.
  std::string validator_;
  // Of the current response.
  std::string etag_;
  std::string last_modified_;
  std::string content_range_;
  bool asked_range_ = false;  // the current request asks for the rest
  bool body_seen_ = false;    // a 2xx body began in this transfer
  std::int64_t most_held_at_break_ = 0;
  int fruitless_ = 0;  // breaks in a row that held no more than before
  int restarts_ = 0;   // bodies that started again from 0
  Clock::time_point due_{};
};

// The start, end and total of a "Content-Range: bytes S-E/T" value; the
// total is -1 for "*". Nothing when the value has another form.
struct ContentRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace platform
