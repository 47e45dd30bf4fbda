// How one transfer of HttpClient goes on after its connection broke inside
// the body: the requests for the rest and the wait before each. What may go
// on, and when, BodyResumption decides.
#include <curl/curl.h>

#include <string>

#include "platform/http_client_impl.h"

namespace platform {
namespace http {

// Ends of a request that the connection caused, not the server's answer:
// a reset, a close before the announced length or the last chunk, a time
// limit, a stream of a shared connection that was reset.
bool IsBreakOfTheConnection(CURLcode result) {
  switch (result) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace http

using http::Clock;
using http::SetOption;

void HttpClient::Impl::Transfer::ApplyResumeHeaders() {
  // Set on every request: a handle that served before may carry a range.
  const std::optional<std::string> range = resume_ ? resume_->Range() : std::nullopt;
  SetOption(easy_, CURLOPT_RANGE, range ? range->c_str() : nullptr);
  const std::optional<std::string> if_range = resume_ ? resume_->IfRange() : std::nullopt;
  curl_slist* sent_headers = client_.headers.get();
  request_headers_.reset();
  if (if_range) {
    // The client's own headers, and If-Range after them.
    http::HeaderList own;
    for (const curl_slist* line = sent_headers; line != nullptr; line = line->next) {
      curl_slist* longer = curl_slist_append(own.get(), line->data);
      if (longer == nullptr) throw HttpError("libcurl could not make a header list");
      if (!own) own.reset(longer);
    }
    curl_slist* longer = curl_slist_append(own.get(), if_range->c_str());
    if (longer == nullptr) throw HttpError("libcurl could not make a header list");
    if (!own) own.reset(longer);
    request_headers_ = std::move(own);
    sent_headers = request_headers_.get();
  }
  SetOption(easy_, CURLOPT_HTTPHEADER, static_cast<void*>(sent_headers));
}

bool HttpClient::Impl::Transfer::ResumedBodyBegins(long status, std::int64_t& length) {
  const std::int64_t held = resume_->held();
  const BodyResumption::Start start = resume_->BodyBegins(status, length);
  if (resume_->total() >= 0) announced_ = resume_->total();
  if (status == 206) resumed_from_.push_back(held);
  switch (start) {
    case BodyResumption::Start::kContinued:
      return false;
    case BodyResumption::Start::kRestarted:
      resume_->Restart();
      return true;
    case BodyResumption::Start::kFirst:
      // The rest of a body an earlier transfer began: the caller is told
      // the whole body's length, as for a whole body.
      if (status == 206) length = resume_->total();
      return true;
  }
  return true;
}

bool HttpClient::Impl::Transfer::WaitsToResume(CURLcode result) {
  if (!resume_ || sink_error_) return false;
  // A close that libcurl takes for the end: inside the headers, or before
  // the known length of a body that announced none.
  const bool closed_early =
      result == CURLE_OK && (!headers_complete_ || (body_started_ && resume_->EndedShort()));
  if (!http::IsBreakOfTheConnection(result) && !closed_early) return false;
  return WaitToResume(Clock::now());
}

bool HttpClient::Impl::Transfer::WaitsAfterStall(Clock::time_point now) {
  if (!resume_ || sink_error_ || !pace_->Stalled(now)) return false;
  if (!WaitToResume(now)) return false;
  return true;
}

bool HttpClient::Impl::Transfer::WaitToResume(Clock::time_point now) {
  if (!resume_->ConnectionBroke(now)) return false;
  Detach();  // a stalled request still holds its connection: closed here
  socket_ = CURL_SOCKET_BAD;
  waits_to_resume_ = true;
  // Counted among the running, so that the client drives it on, unattached.
  client_.running.insert(this);
  return true;
}

bool HttpClient::Impl::Transfer::ResumeWhenDue(Clock::time_point now) {
  if (!waits_to_resume_) return false;
  if (now < resume_->due()) return true;
  Detach();
  try {
    SendRequest();
  } catch (...) {
    Fail(std::current_exception());
    return true;
  }
  pace_->Resumed(now);
  return true;
}

}  // namespace platform
