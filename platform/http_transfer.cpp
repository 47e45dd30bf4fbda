#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/client_socket.h"
#include "platform/code_page_text.h"
#include "platform/cookies_applying.h"
#include "platform/http_client_impl.h"

namespace platform {
namespace {

using http::Clock;
using http::SetOption;

constexpr int kMaxRedirects = 15;

// The scheme of an absolute URL, or "" when it has none.
std::string_view SchemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return url.substr(0, colon);
}

// Schemes are ASCII, so no code page's double-byte rule applies to them.
bool IsScheme(std::string_view url, std::string_view scheme) {
  return EqualsIgnoringCase(SchemeOf(url), scheme, CodePage::kSingleByte);
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct CleanUpUrl {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, CleanUpUrl>;

// One part of a parsed address, or "" when it has none.
std::string UrlPart(const UrlHandle& url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string copy = text;
  curl_free(text);
  return copy;
}

// The cookies of the store `easy` shares that a request to `url` may carry
// (CookiesApplyingTo); for an address that cannot be parsed, a text no
// cookie selection gives.
std::string CookiesFor(CURL* easy, const std::string& url) {
  const UrlHandle parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "?";
  curl_slist* list = nullptr;
  curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list);
  const http::HeaderList owned(list);
  std::vector<std::string> store;
  for (const curl_slist* line = list; line != nullptr; line = line->next) {
    store.emplace_back(line->data);
  }
  return CookiesApplyingTo(UrlPart(parsed, CURLUPART_HOST), UrlPart(parsed, CURLUPART_PATH), store);
}

}  // namespace

HttpClient::Impl::Transfer::Transfer(Impl& client, std::string url,
                                     std::function<void(std::int64_t)> body_begin,
                                     std::function<void(std::string_view)> sink,
                                     const HttpResume& resume)
    : client_(client),
      first_url_(url),
      url_(std::move(url)),
      body_begin_(std::move(body_begin)),
      sink_(std::move(sink)),
      easy_(client.TakeEasy()),
      body_budget_(client.timeouts.before_body, Clock::now()) {
  SetOption(easy_, CURLOPT_PRIVATE, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_ERRORBUFFER, static_cast<void*>(error_));
  SetOption(easy_, CURLOPT_HEADERDATA, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_WRITEDATA, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_DEBUGDATA, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_PREREQDATA, static_cast<void*>(this));
  if (resume.restart) resume_.emplace(resume, client.timeouts);
  StartRequest();
}

HttpClient::Impl::Transfer::~Transfer() {
  Detach();
  client_.ReturnEasy(std::move(easy_));
}

void HttpClient::Impl::Transfer::Detach(bool ended) {
  if (waits_to_resume_) {
    // Running, unattached, between a break and the request for the rest.
    waits_to_resume_ = false;
    client_.running.erase(this);
  }
  if (!attached_) return;
  if (!ended) CreditCutOffStream();
  // Taking the handle out of the multi handle also aborts a request still
  // running: an HTTP/1.1 connection in the middle of a response is closed,
  // an HTTP/2 stream is reset and its connection serves on.
  curl_multi_remove_handle(client_.multi.get(), easy_.get());
  client_.running.erase(this);
  attached_ = false;
}

// A stream cut off on a shared HTTP/2 connection still gets what its
// server sent before it learnt of the cut, up to the stream's flow-control
// window: those bytes reach no transfer, yet are no fault of the server.
// They count as taken in for the connection, as far as the body announced
// for the stream, or the window when none was, can tell.
void HttpClient::Impl::Transfer::CreditCutOffStream() {
  // libcurl's window for a stream: 32 MiB (7.x), 10 MiB (8.x).
  constexpr std::int64_t kStreamWindow = std::int64_t{32} << 20;
  const auto connection = client_.sockets.find(socket_);
  if (connection == client_.sockets.end()) return;
  const std::int64_t unsent =
      body_started_ && announced_ >= 0 ? announced_ - received_ : kStreamWindow;
  connection->second.taken += std::clamp<std::int64_t>(unsent, 0, kStreamWindow);
}

void HttpClient::Impl::Transfer::StartRequest() {
  seen_ = 0;
  on_connection_ = 0;
  SendRequest();
  pace_.emplace(client_.timeouts, Clock::now());
}

void HttpClient::Impl::Transfer::SendRequest() {
  in_headers_ = false;
  headers_complete_ = false;
  body_started_ = false;
  announced_ = -1;
  socket_ = CURL_SOCKET_BAD;
  sink_error_ = nullptr;
  error_[0] = '\0';
  SetOption(easy_, CURLOPT_URL, url_.c_str());
  // Taken again when the request goes out; should it never say so, the
  // cookies of now are as good: a cookie that changes before it goes out
  // makes the transfer count as sent with other cookies.
  sent_.push_back({url_, CookiesFor(easy_.get(), url_)});
  // Over https a transfer that starts while the first connection to its
  // server is being made waits for the TLS handshake to tell whether the
  // server speaks HTTP/2, so that it can share that connection. Over plain
  // http only a response could tell, so nothing waits.
  SetOption(easy_, CURLOPT_PIPEWAIT, IsScheme(url_, "https") ? 1L : 0L);
  ApplyResumeHeaders();
  client_.running.insert(this);
  if (curl_multi_add_handle(client_.multi.get(), easy_.get()) != CURLM_OK) {
    client_.running.erase(this);
    throw HttpError("libcurl refused a transfer");
  }
  attached_ = true;
}

void HttpClient::Impl::Transfer::Fail(std::exception_ptr failure) {
  if (state_ != State::kRunning) return;
  Detach();
  state_ = State::kFailed;
  failure_ = std::move(failure);
}

void HttpClient::Impl::Transfer::CheckPace(Clock::time_point now) {
  if (ResumeWhenDue(now)) return;
  // Chunk framing reaches no callback of the transfer that could end it at
  // once, so it is weighed here, after each round of reading, when all that
  // was read has been handed over.
  if (BesidesBody() > client_.timeouts.besides_body_limit) {
    Fail(std::make_exception_ptr(HttpError(BesidesBodyFailure())));
    return;
  }
  pace_->Observe(now, ReceivedSoFar());
  if (std::optional<std::string> failure = pace_->Failure(now)) {
    if (WaitsAfterStall(now)) return;
    Fail(std::make_exception_ptr(HttpConnectionBroke(*failure + " from " + url_)));
    return;
  }
  // Time before the body is no break of the connection: nothing to go on.
  if (std::optional<std::string> failure = body_budget_.Failure(now, received_ > 0)) {
    Fail(std::make_exception_ptr(HttpError(*failure + " from " + url_)));
  }
}

std::string HttpClient::Impl::Transfer::BesidesBodyFailure() const {
  return "more than " + std::to_string(client_.timeouts.besides_body_limit) +
         " bytes received besides the body from " + url_;
}

bool HttpClient::Impl::Transfer::PastBesidesBodyLimit() noexcept {
  if (BesidesBody() <= client_.timeouts.besides_body_limit) return false;
  try {
    throw HttpError(BesidesBodyFailure());
  } catch (...) {
    sink_error_ = std::current_exception();
  }
  return true;
}

void HttpClient::Impl::Transfer::ConnectionClosed(curl_socket_t socket) {
  if (socket_ == socket) socket_ = CURL_SOCKET_BAD;
}

void HttpClient::Impl::Transfer::NoteCookiesSent() noexcept {
  if (sent_.empty()) return;
  try {
    sent_.back().cookies = CookiesFor(easy_.get(), sent_.back().url);
  } catch (...) {
    cookies_known_ = false;
  }
}

bool HttpClient::Impl::Transfer::SentWithCurrentCookies() const {
  if (!cookies_known_) return false;
  return std::all_of(sent_.begin(), sent_.end(), [this](const SentRequest& sent) {
    return CookiesFor(easy_.get(), sent.url) == sent.cookies;
  });
}

std::chrono::milliseconds HttpClient::Impl::Transfer::NextCheckIn(Clock::time_point now) const {
  if (waits_to_resume_) {
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::max<Clock::duration>(resume_->due() - now, {}));
  }
  return std::min(pace_->NextCheckIn(now), body_budget_.NextCheckIn(now, received_ > 0));
}

void HttpClient::Impl::Transfer::RequestDone(CURLcode result) {
  Detach(result == CURLE_OK);
  if (WaitsToResume(result)) return;
  try {
    if (sink_error_) std::rethrow_exception(sink_error_);
    // What the connection read besides the body is weighed once the
    // request has ended; a response that ends in the same round counts it.
    if (BesidesBody() > client_.timeouts.besides_body_limit) throw HttpError(BesidesBodyFailure());
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_HTTP_RETURNED_ERROR) {
      throw HttpError("HTTP " + std::to_string(status) + " from " + url_);
    }
    if (result != CURLE_OK) {
      const std::string reason = error_[0] != '\0' ? error_ : curl_easy_strerror(result);
      if (http::IsBreakOfTheConnection(result))
        throw HttpConnectionBroke(reason + " (" + url_ + ")");
      throw HttpError(reason + " (" + url_ + ")");
    }
    // libcurl takes a connection closed inside the headers for the end of a
    // response with no body; without the blank line nothing of it can be
    // trusted, neither its status nor its length.
    if (!headers_complete_) throw HttpConnectionBroke("response headers cut off from " + url_);
    if (status >= 200 && status < 300) {
      state_ = State::kComplete;
      return;
    }
    FollowRedirect(status);
  } catch (...) {
    state_ = State::kFailed;
    failure_ = std::current_exception();
  }
}

// Requests the address that a response of `status` redirects to, after
// checking it. Throws HttpError when the response is no redirect to follow.
void HttpClient::Impl::Transfer::FollowRedirect(long status) {
  const char* location = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location);
  if (!IsFollowedRedirect(status) || location == nullptr) {
    throw HttpError("HTTP " + std::to_string(status) + " from " + url_);
  }
  if (redirects_ == kMaxRedirects) {
    throw HttpError("more than " + std::to_string(kMaxRedirects) + " redirects from " + first_url_);
  }
  std::string next = location;
  if (!IsScheme(next, "http") && !IsScheme(next, "https")) {
    throw HttpError("redirect to an unsupported address refused: " + next);
  }
  // Once on https, a redirect may not fall back to plain http.
  if (IsScheme(url_, "https") && !IsScheme(next, "https")) {
    throw HttpError("redirect from https to http refused: " + next);
  }
  ++redirects_;
  url_ = std::move(next);
  StartRequest();
}

size_t HttpClient::Impl::Transfer::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // Trailer lines, which libcurl keeps in memory, come here one by one,
  // after the body they follow was handed over.
  if (self.PastBesidesBodyLimit()) return 0;
  if (line.starts_with("HTTP/")) {
    self.in_headers_ = true;
    self.headers_complete_ = false;
    if (self.resume_) self.resume_->ResponseBegan();
  } else if (self.in_headers_ && (line == "\r\n" || line == "\n")) {
    // End of one response's headers. 1xx responses come before the real
    // one; a 2xx response is the last of the chain and its body is wanted.
    self.in_headers_ = false;
    self.headers_complete_ = true;
    long status = 0;
    curl_easy_getinfo(self.easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      curl_off_t length_announced = -1;
      curl_easy_getinfo(self.easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length_announced);
      self.announced_ = length_announced;
      self.body_started_ = true;
      try {
        std::int64_t told = length_announced;
        if (self.resume_ && !self.ResumedBodyBegins(status, told)) return length;
        if (self.body_begin_) self.body_begin_(told);
      } catch (...) {
        self.sink_error_ = std::current_exception();
        return 0;  // any count but length ends the transfer
      }
    }
  } else if (self.in_headers_ && self.resume_) {
    self.resume_->HeaderLine(line);
  }
  return length;
}

size_t HttpClient::Impl::Transfer::OnBody(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The body of a redirect, or of another answer that is no 2xx, goes
  // nowhere but counts towards the limit. (Within a 2xx body the count runs
  // ahead: libcurl tells what it read before it hands it over chunk by
  // chunk, so it is weighed once the read is handed over, in CheckPace.)
  if (!self.body_started_) return self.PastBesidesBodyLimit() ? CURL_WRITEFUNC_ERROR : length;
  try {
    self.sink_(std::string_view(data, length));
  } catch (...) {
    self.sink_error_ = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  self.received_ += static_cast<std::int64_t>(length);
  if (self.resume_) self.resume_->Received(static_cast<std::int64_t>(length));
  return length;
}

int HttpClient::Impl::Transfer::OnDebug(CURL*, curl_infotype type, char*, size_t size, void* user) {
  // Only these come from a transfer's own requests; texts and TLS messages
  // may also come while libcurl closes a connection that outlived its
  // transfer.
  if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) {
    auto& self = *static_cast<Transfer*>(user);
    self.seen_ += static_cast<std::int64_t>(size);
    self.taken_in_ += static_cast<std::int64_t>(size);
    if (const auto connection = self.client_.sockets.find(self.socket_);
        connection != self.client_.sockets.end()) {
      connection->second.taken += static_cast<std::int64_t>(size);
    }
  } else if (type == CURLINFO_HEADER_OUT) {
    static_cast<Transfer*>(user)->NoteCookiesSent();
  }
  return 0;
}

// Opens every socket of the client, as libcurl would, and notes it, so that
// what arrives on it can be counted, for the transfer that opens it.
curl_socket_t HttpClient::Impl::Transfer::OnOpenSocket(void* user, curlsocktype,
                                                       curl_sockaddr* address) {
  auto& self = *static_cast<Transfer*>(user);
  const curl_socket_t socket = OpenClientSocket(*address);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    self.client_.sockets[socket] = {};
  } catch (...) {
    CloseClientSocket(socket);
    return CURL_SOCKET_BAD;
  }
  self.socket_ = socket;
  return socket;
}

// Called once the request's connection is made or chosen for reuse: finds
// its socket among the client's by the local end libcurl names.
int HttpClient::Impl::Transfer::OnPrerequest(void* user, char*, char* local_address, int,
                                             int local_port) {
  auto& self = *static_cast<Transfer*>(user);
  self.socket_ = CURL_SOCKET_BAD;
  try {
    for (const auto& [socket, counted] : self.client_.sockets) {
      const auto local = ClientSocketLocalEnd(socket);
      if (local && local->second == local_port && local->first == local_address) {
        self.socket_ = socket;
        break;
      }
    }
  } catch (...) {
    // No memory for the address text: the transfer goes on with libcurl's
    // counts alone.
  }
  return CURL_PREREQFUNC_OK;
}

}  // namespace platform
