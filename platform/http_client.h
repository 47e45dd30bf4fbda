#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A transfer that did not deliver a complete body with a final 2xx status.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A transfer that failed because its connection broke, or went too slowly,
// rather than by what the server answered: what it received of the body
// until then is sound.
class HttpConnectionBroke : public HttpError {
 public:
  using HttpError::HttpError;
};

// The limits of one transfer: the stall limit and the rate floor hold for
// each of its requests (a redirect starts them anew), the limit besides the
// body for all of them together. Only the transfer's own bytes count as its
// life: every byte received for its request, a piece of a header line as well
// as a whole line, chunk framing or a piece of the body, never a byte that
// another transfer of the client received meanwhile.
struct HttpTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // A transfer that receives nothing for this long fails.
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
  // A transfer that has run longer than rate_window and received fewer than
  // rate_floor bytes within the last rate_window fails: a trickle of a byte
  // now and then may not hold the updater for ever. A transfer that ends
  // within the window is never cut by this, however slow.
  std::chrono::milliseconds rate_window{std::chrono::seconds(60)};
  std::int64_t rate_floor = 6000;
  // A transfer fails once this long has passed since its first request with
  // nothing of the body of its final response arrived: status lines, header
  // lines, redirects and their bodies, however lively, get this much time
  // in all. Five minutes holds a server that thinks for most of the stall
  // limit before it answers, headers of a few KB at the rate floor (about
  // 40 s for 4 KB) and a few redirects besides; a server that sends them at
  // 110 bytes a second reaches the limit besides the body only after about
  // 2.6 hours, and is cut here after about 33 KB.
  std::chrono::milliseconds before_body{std::chrono::minutes(5)};
  // A transfer fails once it has received more than this many bytes that are
  // not body of its final 2xx response: status lines, header and trailer
  // lines, chunk sizes and their extensions, the bodies of redirects and of
  // other answers it passed through. No server keeps a transfer busy for
  // ever, or fills the memory, with bytes that never reach the body.
  std::int64_t besides_body_limit = std::int64_t{1} << 20;
  // A transfer that asks again for the rest of a body whose connection broke
  // (HttpResume) asks at once after a break that followed progress, waits
  // this long after the first that did not and four times as long after
  // each further one, and gives up after this many requests in a row that
  // added nothing to the body (platform/http_resume.h).
  std::chrono::milliseconds resume_backoff{250};
  int resume_attempts = 5;
};

// How a transfer goes on after its connection broke inside the body: it asks
// for the rest (Range, If-Range) and hands the rest to the same sink, so the
// caller's file, decoder and hash go on as if nothing had happened. Only a
// transfer started with a `restart` handler goes on at all.
struct HttpResume {
  // Body bytes the caller holds already, from an earlier transfer: the first
  // request asks for the rest at once, and its answer is held to the rules
  // of a request for the rest.
  std::int64_t from = 0;
  // The whole body's length when the caller knows it beforehand, -1 when
  // not: a body that the server ends short of it counts as broken.
  std::int64_t total = -1;
  // The caller holds the whole body to a digest, so a rest may be asked for
  // without a validator: bytes of two bodies could never pass as one.
  bool verified = false;
  // The body starts again from byte 0: the caller drops what it holds. Called
  // before body_begin is called again. Empty: the transfer never goes on.
  std::function<void()> restart;
};

// Progress of one transfer. Counts are scaled into the 32-bit range, so a
// progress bar runs from 0 to the maximum in proportion whatever the size.
struct HttpWorkHandlers {
  static constexpr std::int32_t kUnknownLength = -1;
  // Once per transfer, before the body: the expected body length, or
  // kUnknownLength when the server did not announce one.
  std::function<void(std::int32_t maximum)> begin;
  // Body bytes held so far, counted from the start of the body (a transfer
  // that goes on from where an earlier one stopped starts there); at most
  // about ten times a second, and always once
  // with the final count.
  std::function<void(std::int32_t count)> work;
  // Once per transfer that began, however it ended.
  std::function<void()> end;
};

// The progress-bar figures for a body of `total` bytes (negative: unknown).
// A total beyond the 32-bit range maps to INT32_MAX and counts shrink in
// proportion; with an unknown total the count is only clamped.
std::int32_t ScaledWorkMaximum(std::int64_t total);
std::int32_t ScaledWorkCount(std::int64_t count, std::int64_t total);

// A transfer started by HttpClient::Start. It makes progress whenever its
// client drives transfers, that is within HttpClient::Finish for this or for
// any other transfer of the client. Destroying it before it has finished
// cancels it: its callbacks are not called again. It may not outlive its
// client, nor be destroyed from within one of the client's callbacks.
class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;
};

// The HTTP client of the update window. One instance serves every transfer of
// a run, so cookies and kept-alive connections carry over from the
// manifest's request to the downloads. Transfers may run side by side: over
// https to a server that speaks HTTP/2 they share one connection, otherwise
// each running transfer has a connection of its own, at most
// SetConnectionLimit() of them at a time, kept alive for later transfers.
//
// Requests are plain GETs with Accept "text/html, */*" and the updater's
// User-Agent; redirects are followed (at most 15); cookies are kept in memory
// for the run, one store for all transfers; no proxy is used. http and https
// are accepted; https verifies the peer against the system's trust store and
// may not redirect to http.
//
// All of it runs on the calling thread: callbacks come from within Finish
// (or Get), never from elsewhere.
class HttpClient {
 public:
  // ca_file, when not empty, names a PEM file of certificates trusted instead
  // of the system's store. The program leaves it empty; tests that run their
  // own TLS server pass their certificate.
  explicit HttpClient(HttpTimeouts timeouts = {}, const std::string& ca_file = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void SetWorkHandlers(HttpWorkHandlers handlers);
  // Called, as the work handlers are, for the transfer being finished each
  // time its body went on from byte `from` over a new request: after its
  // connection broke, or from what an earlier transfer held (HttpResume).
  void SetResumedHandler(std::function<void(std::int64_t from)> resumed);

  // The most connections the client keeps open at a time, to all servers
  // together (at least 1; default 1). A transfer that would need one more
  // waits for one to become free.
  void SetConnectionLimit(int connections);

  // Whether the latest request that completed was answered over HTTP/2 (or
  // later), where one connection carries many transfers side by side, so
  // that the connection limit does not bound how many run at once. False
  // before any request has completed.
  bool Multiplexed() const;

  // Whether `transfer` has ended, complete or failed, as far as the client
  // last drove its transfers: Finish would then wait for nothing.
  bool Ended(const HttpTransfer& transfer) const;

  // Fetches url and hands the body to sink piece by piece as it arrives.
  // Returns only when the final response has a 2xx status, its headers came
  // complete up to their blank line, and then its body came complete: the
  // announced length, a chunked body up to its last chunk, or, with neither,
  // everything up to the server's close. Throws HttpError otherwise.
  // An exception thrown by sink aborts the transfer and comes out of Get as
  // it was thrown, not as an HttpError; a transfer whose work began still
  // gets its end. Get may not be called again from within sink or a work
  // handler (std::logic_error). Transfers started earlier go on meanwhile.
  void Get(const std::string& url, const std::function<void(std::string_view)>& sink);

  // As Get, and calls body_begin once the final 2xx response's headers are
  // complete, before any of its body reaches sink, with the body length that
  // response announced, or -1 when it announced none. An exception thrown by
  // body_begin ends the transfer as one thrown by sink does.
  void Get(const std::string& url, const std::function<void(std::int64_t)>& body_begin,
           const std::function<void(std::string_view)>& sink);

  // Starts fetching url as Get does, without waiting for it: the transfer
  // runs alongside the others whenever the client drives transfers, and its
  // callbacks are called from there. Its outcome is told by Finish. May not
  // be called from within a callback (std::logic_error).
  // With `resume`, a body whose connection broke goes on from where it
  // stopped (HttpResume); body_begin is then told the whole body's length.
  std::unique_ptr<HttpTransfer> Start(std::string url, std::function<void(std::int64_t)> body_begin,
                                      std::function<void(std::string_view)> sink,
                                      const HttpResume& resume = {});

  // Drives every started transfer until `transfer` has ended, and returns or
  // throws for it as Get would have. The work handlers follow this transfer
  // alone: begin, work and end are reported for it even when it ended before
  // Finish was called. Once only per transfer; may not be called from within
  // a callback (std::logic_error).
  void Finish(HttpTransfer& transfer);

  // Whether every request `transfer` has sent so far would carry the same
  // cookies if it were sent now: the cookies of the client's store that
  // apply to its address, and to each address it was redirected to, are the
  // ones that applied when it went out. A request not sent yet takes the
  // cookies of its time anyway. A transfer sent ahead of its turn counts
  // only while this holds; otherwise a response meanwhile set a cookie that
  // the request went without, or changed one it carried.
  bool SentWithCurrentCookies(const HttpTransfer& transfer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
