#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "platform/code_page_text.h"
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

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpClient::Impl::Transfer::Transfer(Impl& client, std::string url,
                                     std::function<void(std::int64_t)> body_begin,
                                     std::function<void(std::string_view)> sink)
    : client_(client),
      first_url_(url),
      url_(std::move(url)),
      body_begin_(std::move(body_begin)),
      sink_(std::move(sink)),
      easy_(client.TakeEasy()) {
  SetOption(easy_, CURLOPT_PRIVATE, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_ERRORBUFFER, static_cast<void*>(error_));
  SetOption(easy_, CURLOPT_HEADERDATA, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_WRITEDATA, static_cast<void*>(this));
  StartRequest();
}

HttpClient::Impl::Transfer::~Transfer() {
  Detach();
  client_.ReturnEasy(std::move(easy_));
}

void HttpClient::Impl::Transfer::Detach() {
  if (!attached_) return;
  // Taking the handle out of the multi handle also aborts a request still
  // running: an HTTP/1.1 connection in the middle of a response is closed,
  // an HTTP/2 stream is reset and its connection serves on.
  curl_multi_remove_handle(client_.multi.get(), easy_.get());
  client_.running.erase(this);
  attached_ = false;
}

void HttpClient::Impl::Transfer::StartRequest() {
  in_headers_ = false;
  headers_complete_ = false;
  body_started_ = false;
  announced_ = -1;
  received_ = 0;
  delivered_ = 0;
  sink_error_ = nullptr;
  error_[0] = '\0';
  SetOption(easy_, CURLOPT_URL, url_.c_str());
  // Over https a transfer that starts while the first connection to its
  // server is being made waits for the TLS handshake to tell whether the
  // server speaks HTTP/2, so that it can share that connection. Over plain
  // http only a response could tell, so nothing waits.
  SetOption(easy_, CURLOPT_PIPEWAIT, EqualsIgnoringCase(SchemeOf(url_), "https") ? 1L : 0L);
  client_.running.insert(this);
  if (curl_multi_add_handle(client_.multi.get(), easy_.get()) != CURLM_OK) {
    client_.running.erase(this);
    throw HttpError("libcurl refused a transfer");
  }
  attached_ = true;
  const auto now = Clock::now();
  wire_at_start_ = client_.wire;
  pace_.emplace(client_.timeouts, now);
}

void HttpClient::Impl::Transfer::Fail(std::exception_ptr failure) {
  if (state_ != State::kRunning) return;
  Detach();
  state_ = State::kFailed;
  failure_ = std::move(failure);
}

void HttpClient::Impl::Transfer::CheckPace(Clock::time_point now) {
  pace_->Observe(now, ReceivedSoFar());
  if (const std::optional<std::string> failure = pace_->Failure(now)) {
    Fail(std::make_exception_ptr(HttpError(*failure + " from " + url_)));
  }
}

std::chrono::milliseconds HttpClient::Impl::Transfer::NextCheckIn(Clock::time_point now) const {
  return pace_->NextCheckIn(now);
}

void HttpClient::Impl::Transfer::RequestDone(CURLcode result) {
  Detach();
  try {
    if (sink_error_) std::rethrow_exception(sink_error_);
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_HTTP_RETURNED_ERROR) {
      throw HttpError("HTTP " + std::to_string(status) + " from " + url_);
    }
    if (result != CURLE_OK) {
      const std::string reason = error_[0] != '\0' ? error_ : curl_easy_strerror(result);
      throw HttpError(reason + " (" + url_ + ")");
    }
    // libcurl takes a connection closed inside the headers for the end of a
    // response with no body; without the blank line nothing of it can be
    // trusted, neither its status nor its length.
    if (!headers_complete_) throw HttpError("response headers cut off from " + url_);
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
  const std::string_view scheme = SchemeOf(next);
  if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https")) {
    throw HttpError("redirect to an unsupported address refused: " + next);
  }
  // Once on https, a redirect may not fall back to plain http.
  if (EqualsIgnoringCase(SchemeOf(url_), "https") && !EqualsIgnoringCase(scheme, "https")) {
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
  self.delivered_ += static_cast<std::int64_t>(length);
  if (line.starts_with("HTTP/")) {
    self.in_headers_ = true;
    self.headers_complete_ = false;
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
        if (self.body_begin_) self.body_begin_(self.announced_);
      } catch (...) {
        self.sink_error_ = std::current_exception();
        return 0;  // any count but length ends the transfer
      }
    }
  }
  return length;
}

size_t HttpClient::Impl::Transfer::OnBody(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  self.delivered_ += static_cast<std::int64_t>(length);
  // The body of a redirect goes nowhere.
  if (!self.body_started_) return length;
  try {
    self.sink_(std::string_view(data, length));
  } catch (...) {
    self.sink_error_ = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  self.received_ += static_cast<std::int64_t>(length);
  return length;
}

}  // namespace platform
