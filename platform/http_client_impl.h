#pragma once

// The parts of HttpClient that its two source files share: the client's
// state (http_client.cpp drives the transfers) and one transfer's state
// (http_transfer.cpp makes its requests and follows its redirects).

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/body_budget.h"
#include "platform/http_client.h"
#include "platform/http_resume.h"
#include "platform/transfer_pace.h"

namespace platform::http {

using Clock = std::chrono::steady_clock;

// Owners of the libcurl handles.
struct CleanUpEasy {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CleanUpMulti {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct FreeList {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CleanUpEasy>;
struct CleanUpShare {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using MultiHandle = std::unique_ptr<CURLM, CleanUpMulti>;
using ShareHandle = std::unique_ptr<CURLSH, CleanUpShare>;
using HeaderList = std::unique_ptr<curl_slist, FreeList>;

// Whether a request's end was caused by its connection, not by the server's
// answer (http_transfer_resume.cpp).
bool IsBreakOfTheConnection(CURLcode result);

template <typename Value>
void SetOption(const EasyHandle& easy, CURLoption option, Value value) {
  if (curl_easy_setopt(easy.get(), option, value) != CURLE_OK) {
    throw HttpError("libcurl refused option " + std::to_string(static_cast<int>(option)));
  }
}

}  // namespace platform::http

namespace platform {

struct HttpClient::Impl {
  class Transfer;

  HttpTimeouts timeouts;
  std::string ca_file;
  HttpWorkHandlers handlers;
  std::function<void(std::int64_t)> resumed_handler;
  // What the client knows of one of its connections.
  struct Connection {
    std::uint64_t counted = 0;  // the bytes it had received when last looked at
    // The bytes libcurl took in for the transfers it served: header lines,
    // bodies and chunk framing, as the transfers count them; and for each
    // one cut off before its end, what its server may still send for it.
    std::int64_t taken = 0;
    // The most bytes read from it beyond those, less their allowance, found
    // so far (see CountConnectionBytes).
    std::int64_t besides = 0;
  };
  // The sockets of the connections libcurl holds open for this client.
  // Declared before the handles, so that it outlives them: cleaning them up
  // closes the connections through OnCloseSocket.
  std::map<curl_socket_t, Connection> sockets;
  // Destroyed in the reverse order: the multi handle closes its connections
  // while the share handle, which holds their TLS sessions, still exists.
  http::HeaderList headers;
  http::ShareHandle share;
  http::MultiHandle multi;
  // Handles of transfers that have gone, set up for the next ones. Declared
  // after the share handle, which may not go while a handle refers to it.
  std::vector<http::EasyHandle> spare_easies;
  // The transfers that are in the multi handle now.
  std::set<Transfer*> running;
  // Set while Finish drives transfers, so while callbacks may run.
  bool busy = false;
  // Whether the latest transfer that completed came over HTTP/2 or later.
  bool multiplexed = false;

  // Progress of the transfer being finished, as reported to the handlers.
  bool begun = false;
  std::int64_t reported = -1;
  std::size_t reported_resumes = 0;
  http::Clock::time_point reported_at;

  Impl(HttpTimeouts t, std::string ca);
  void SetConnectionLimit(long connections);
  void Drive(Transfer& watched);
  void CountConnectionBytes();
  void ReportProgress(const Transfer& watched, http::Clock::time_point now);
  void Finish(Transfer& transfer);
  http::EasyHandle TakeEasy();
  void ReturnEasy(http::EasyHandle easy) noexcept;

  static int OnCloseSocket(void* user, curl_socket_t socket);
};

// One transfer of the client: an easy handle of its own, the redirects it
// has followed, and what the callbacks learnt about its current response.
class HttpClient::Impl::Transfer final : public HttpTransfer {
 public:
  enum class State { kRunning, kComplete, kFailed };

  Transfer(Impl& client, std::string url, std::function<void(std::int64_t)> body_begin,
           std::function<void(std::string_view)> sink, const HttpResume& resume);
  ~Transfer() override;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Makes the request of url_, with its own time limits.
  void StartRequest();
  // libcurl ended the current request with `result`: completes the
  // transfer, follows a redirect or fails it.
  void RequestDone(CURLcode result);
  // Ends the transfer with `failure` unless it has ended already.
  void Fail(std::exception_ptr failure);
  void CheckPace(http::Clock::time_point now);
  std::chrono::milliseconds NextCheckIn(http::Clock::time_point now) const;

  State state() const { return state_; }
  std::exception_ptr failure() const { return failure_; }
  bool body_started() const { return body_started_; }
  // The whole body's length as far as known, -1 when not.
  std::int64_t announced() const { return announced_; }
  // The body bytes held, from the start of the body.
  std::int64_t held() const { return resume_ ? resume_->held() : received_; }
  // Where the body went on over a new request, in order.
  const std::vector<std::int64_t>& resumed_from() const { return resumed_from_; }
  bool finish_called = false;

  // The connection the current request uses, as far as known.
  curl_socket_t socket() const { return socket_; }
  void ConnectionClosed(curl_socket_t socket);
  // Bytes that arrived on the connection while it served this transfer alone.
  void AddConnectionBytes(std::uint64_t bytes) {
    on_connection_ += static_cast<std::int64_t>(bytes);
  }
  // Bytes read from the connection that reached none of its transfers, such
  // as HTTP/2 frames that carry no body, while it served this transfer.
  void AddBesidesBody(std::int64_t bytes) { connection_besides_ += bytes; }
  bool SentWithCurrentCookies() const;

  // libcurl's callbacks, each with the transfer as `user`.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* user);
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int OnPrerequest(void* user, char* server_address, char* local_address, int server_port,
                          int local_port);

 private:
  // A request the transfer made, with the cookies that applied to its
  // address when it went out.
  struct SentRequest {
    std::string url;
    std::string cookies;
  };

  // Takes the handle out of the multi handle. `ended`: libcurl ended the
  // request complete; otherwise it is cut off, and its server may still
  // send what it had under way for it (CreditCutOffStream).
  void Detach(bool ended = false);
  void CreditCutOffStream();
  // Makes a request of url_ that goes on with the counts and the pace of
  // the ones before it.
  void SendRequest();

  // Going on after a break (http_transfer_resume.cpp). The Range and
  // If-Range of the next request, none without a body held.
  void ApplyResumeHeaders();
  // At the end of a 2xx response's headers: whether body_begin is to be
  // told, and with what length. Throws HttpError when the body may not go
  // on the bytes held.
  bool ResumedBodyBegins(long status, std::int64_t& length);
  // The request ended with `result`, or stalled: whether the rest of the
  // body is to be asked for after a wait.
  bool WaitsToResume(CURLcode result);
  bool WaitsAfterStall(http::Clock::time_point now);
  bool WaitToResume(http::Clock::time_point now);
  // While waiting: asks for the rest once it is due. True while waiting.
  bool ResumeWhenDue(http::Clock::time_point now);

  // What has come in for the current request so far: every byte libcurl
  // took in for it, header lines, chunk framing and body alike, or, where
  // its connection can tell, every byte the connection took in while it
  // served this transfer alone, TLS records and pieces of header lines
  // included. A neighbour's bytes never count, even on a shared connection.
  std::int64_t ReceivedSoFar() const { return std::max(seen_, on_connection_); }
  // The bytes received for the transfer, over all its requests, that are no
  // body of its final 2xx response.
  std::int64_t BesidesBody() const { return taken_in_ - received_ + connection_besides_; }
  // True, and the transfer is to end with why, once it has received more
  // than its limit besides the body. Called from libcurl's callbacks.
  bool PastBesidesBodyLimit() noexcept;
  std::string BesidesBodyFailure() const;
  void NoteCookiesSent() noexcept;
  void FollowRedirect(long status);

  Impl& client_;
  std::string first_url_;
  std::string url_;
  int redirects_ = 0;
  std::function<void(std::int64_t)> body_begin_;
  std::function<void(std::string_view)> sink_;
  char error_[CURL_ERROR_SIZE] = {};
  http::EasyHandle easy_;
  bool attached_ = false;
  State state_ = State::kRunning;
  std::exception_ptr failure_;

  // The current request.
  bool in_headers_ = false;
  bool headers_complete_ = false;  // the latest response's blank line arrived
  bool body_started_ = false;      // the final 2xx response's headers are complete
  std::int64_t announced_ = -1;
  std::int64_t received_ = 0;       // body bytes handed to the sink
  std::int64_t seen_ = 0;           // every byte libcurl took in for it
  std::int64_t on_connection_ = 0;  // see AddConnectionBytes
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  std::optional<TransferPace> pace_;
  std::exception_ptr sink_error_;

  // Going on after a break: only for a transfer started with HttpResume.
  std::optional<BodyResumption> resume_;
  bool waits_to_resume_ = false;
  http::HeaderList request_headers_;  // Accept and If-Range
  std::vector<std::int64_t> resumed_from_;

  // The whole transfer, every request.
  BodyBudget body_budget_;               // from the first request on
  std::int64_t taken_in_ = 0;            // every byte libcurl took in for it
  std::int64_t connection_besides_ = 0;  // see AddBesidesBody
  std::vector<SentRequest> sent_;
  bool cookies_known_ = true;  // false once a look at the cookies failed
};

}  // namespace platform
