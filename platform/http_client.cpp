#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/cookies_applying.h"
#include "platform/transfer_pace.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr int kMaxRedirects = 15;
// Work notifications are spaced at least this far apart.
constexpr auto kWorkInterval = std::chrono::milliseconds(100);
constexpr long kReceiveBufferSize = 512 * 1024;
// Handles kept for reuse, so that a pass over many files does not make and
// set up a handle, and its receive buffer, for each.
constexpr std::size_t kSpareEasies = 8;

constexpr char kAccept[] = "Accept: text/html, */*";
// The User-Agent the update servers have always seen from this updater, kept
// byte for byte: a server may choose its answer by it.
constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
constexpr char kProtocols[] = "http,https";

void InitCurlOnce() {
  // Thread-safe by the rules for function-local statics; never undone, as
  // curl_global_cleanup may only run once no handle is left anywhere.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw HttpError(std::string("libcurl could not start: ") + curl_easy_strerror(result));
  }
}

// The scheme of an absolute URL, or "" when it has none.
std::string_view SchemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return url.substr(0, colon);
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
struct CleanUpUrl {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, CleanUpUrl>;

template <typename Value>
void SetOption(const EasyHandle& easy, CURLoption option, Value value) {
  if (curl_easy_setopt(easy.get(), option, value) != CURLE_OK) {
    throw HttpError("libcurl refused option " + std::to_string(static_cast<int>(option)));
  }
}

// One part of a parsed address, or "" when it has none.
std::string UrlPart(const UrlHandle& url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  const std::string copy = text;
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
  const HeaderList owned(list);
  std::vector<std::string> store;
  for (const curl_slist* line = list; line != nullptr; line = line->next)
    store.emplace_back(line->data);
  return CookiesApplyingTo(UrlPart(parsed, CURLUPART_HOST), UrlPart(parsed, CURLUPART_PATH), store);
}

// The local address and port a connected socket is bound to, as text, or
// nothing when the socket cannot tell.
std::optional<std::pair<std::string, long>> LocalEndpoint(curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::pair{std::string(text), static_cast<long>(ntohs(v4.sin_port))};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::pair{std::string(text), static_cast<long>(ntohs(v6.sin6_port))};
  }
  return std::nullopt;
}

}  // namespace

std::int32_t ScaledWorkMaximum(std::int64_t total) {
  if (total < 0) return HttpWorkHandlers::kUnknownLength;
  return static_cast<std::int32_t>(std::min(total, kInt32Max));
}

std::int32_t ScaledWorkCount(std::int64_t count, std::int64_t total) {
  count = std::max<std::int64_t>(count, 0);
  if (total > kInt32Max) {
    count = std::min(count, total);
    // count * INT32_MAX needs up to 94 bits.
    const auto scaled = static_cast<__int128>(count) * kInt32Max / total;
    return static_cast<std::int32_t>(scaled);
  }
  return static_cast<std::int32_t>(std::min(count, kInt32Max));
}

struct HttpClient::Impl {
  class Transfer;

  HttpTimeouts timeouts;
  std::string ca_file;
  HttpWorkHandlers handlers;
  // The sockets of the connections libcurl holds open for this client, each
  // with the count of bytes it had received when last looked at. Declared
  // before the handles, so that it outlives them: cleaning them up closes
  // the connections through OnCloseSocket.
  std::map<curl_socket_t, std::uint64_t> sockets;
  // Destroyed in the reverse order: the multi handle closes its connections
  // while the share handle, which holds their TLS sessions, still exists.
  HeaderList headers;
  ShareHandle share;
  MultiHandle multi;
  // Handles of transfers that have gone, set up for the next ones. Declared
  // after the share handle, which may not go while a handle refers to it.
  std::vector<EasyHandle> spare_easies;
  // The transfers that are in the multi handle now.
  std::set<Transfer*> running;
  // Set while Finish drives transfers, so while callbacks may run.
  bool busy = false;

  // Progress of the transfer being finished, as reported to the handlers.
  bool begun = false;
  std::int64_t reported = -1;
  Clock::time_point reported_at;

  Impl(HttpTimeouts t, std::string ca);
  void SetConnectionLimit(long connections);
  void Drive(Transfer& watched);
  void CountConnectionBytes();
  void ReportProgress(const Transfer& watched, Clock::time_point now);
  void Finish(Transfer& transfer);
  EasyHandle TakeEasy();
  void ReturnEasy(EasyHandle easy) noexcept;

  static int OnCloseSocket(void* user, curl_socket_t socket);
};

// One transfer of the client: an easy handle of its own, the redirects it
// has followed, and what the callbacks learnt about its current response.
class HttpClient::Impl::Transfer final : public HttpTransfer {
 public:
  enum class State { kRunning, kComplete, kFailed };

  Transfer(Impl& client, std::string url, std::function<void(std::int64_t)> body_begin,
           std::function<void(std::string_view)> sink);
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
  void CheckPace(Clock::time_point now);
  std::chrono::milliseconds NextCheckIn(Clock::time_point now) const;

  State state() const { return state_; }
  std::exception_ptr failure() const { return failure_; }
  bool body_started() const { return body_started_; }
  std::int64_t announced() const { return announced_; }
  std::int64_t received() const { return received_; }
  bool finish_called = false;

  // The connection the current request uses, as far as known.
  curl_socket_t socket() const { return socket_; }
  void ConnectionClosed(curl_socket_t socket);
  // Bytes that arrived on the connection while it served this transfer alone.
  void AddConnectionBytes(std::uint64_t bytes) {
    on_connection_ += static_cast<std::int64_t>(bytes);
  }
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

  void Detach();
  // What has come in for the current request so far: every byte libcurl
  // took in for it, header lines, chunk framing and body alike, or, where
  // its connection can tell, every byte the connection took in while it
  // served this transfer alone, TLS records and pieces of header lines
  // included. A neighbour's bytes never count, even on a shared connection.
  std::int64_t ReceivedSoFar() const { return std::max(seen_, on_connection_); }
  // The bytes received for the transfer, over all its requests, that are no
  // body of its final 2xx response.
  std::int64_t BesidesBody() const { return taken_in_ - received_; }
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
  EasyHandle easy_;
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

  // The whole transfer, every request.
  std::int64_t taken_in_ = 0;  // every byte libcurl took in for it
  std::vector<SentRequest> sent_;
  bool cookies_known_ = true;  // false once a look at the cookies failed
};

HttpClient::Impl::Impl(HttpTimeouts t, std::string ca) : timeouts(t), ca_file(std::move(ca)) {
  InitCurlOnce();
  headers.reset(curl_slist_append(nullptr, kAccept));
  share.reset(curl_share_init());
  multi.reset(curl_multi_init());
  if (!headers || !share || !multi) {
    throw HttpError("libcurl could not create a handle");
  }
  // One cookie store for every transfer of the run; names looked up and TLS
  // sessions agreed once serve them all as well. Everything runs on one
  // thread, so the share needs no locks.
  for (const curl_lock_data data :
       {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(share.get(), CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      throw HttpError("libcurl refused to share transfer state");
    }
  }
  // Transfers to an HTTP/2 server share its connection.
  if (curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) != CURLM_OK) {
    throw HttpError("libcurl refused multiplexing");
  }
  SetConnectionLimit(1);
}

void HttpClient::Impl::SetConnectionLimit(long connections) {
  // The total counts connections in use and idle ones alike: libcurl closes
  // an idle one to make room, and keeps no more than the limit for reuse.
  if (curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections) != CURLM_OK ||
      curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, connections) != CURLM_OK) {
    throw HttpError("libcurl refused a connection limit");
  }
}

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
  SetOption(easy_, CURLOPT_DEBUGDATA, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  SetOption(easy_, CURLOPT_PREREQDATA, static_cast<void*>(this));
  StartRequest();
}

// A handle set up for the client's requests, a spare one when there is one:
// a handle that served before keeps its settings and its receive buffer.
EasyHandle HttpClient::Impl::TakeEasy() {
  if (!spare_easies.empty()) {
    EasyHandle easy = std::move(spare_easies.back());
    spare_easies.pop_back();
    return easy;
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) throw HttpError("libcurl could not create a handle");
  SetOption(easy, CURLOPT_NOSIGNAL, 1L);
  SetOption(easy, CURLOPT_HTTPGET, 1L);
  SetOption(easy, CURLOPT_HTTPHEADER, static_cast<void*>(headers.get()));
  SetOption(easy, CURLOPT_USERAGENT, kUserAgent);
  SetOption(easy, CURLOPT_SHARE, static_cast<void*>(share.get()));
  // Cookies live in the shared store's memory for the client's life;
  // nothing is read or written on disk.
  SetOption(easy, CURLOPT_COOKIEFILE, "");
  // Connect straight to every host, whatever proxy the environment names.
  SetOption(easy, CURLOPT_PROXY, "");
  SetOption(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  // Redirects are followed in Transfer::RequestDone(), one request at a
  // time, so that every hop can be checked before it is made.
  SetOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Responses of 400 and above end the transfer before their body.
  SetOption(easy, CURLOPT_FAILONERROR, 1L);
  SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) {
    SetOption(easy, CURLOPT_CAINFO, ca_file.c_str());
    SetOption(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  SetOption(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  SetOption(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  SetOption(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  // libcurl tells every byte it takes in, a transfer's own, to its debug
  // function: header lines, and bodies before their chunks are taken apart,
  // so chunk sizes, their extensions and trailers too. Its texts go nowhere.
  SetOption(easy, CURLOPT_VERBOSE, 1L);
  SetOption(easy, CURLOPT_DEBUGFUNCTION, &Transfer::OnDebug);
  // Connections outlive the transfer that opened them, so their sockets are
  // the client's; the transfer that opens or reuses one learns which it is.
  SetOption(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  SetOption(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnPrerequest);
  SetOption(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
  SetOption(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  return easy;
}

// Keeps the handle of a transfer that has gone for the next one, up to a few.
void HttpClient::Impl::ReturnEasy(EasyHandle easy) noexcept {
  if (!easy || spare_easies.size() >= kSpareEasies) return;
  try {
    spare_easies.push_back(std::move(easy));
  } catch (...) {
    // No memory to keep it: it is cleaned up here instead.
  }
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
  seen_ = 0;
  on_connection_ = 0;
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
  SetOption(easy_, CURLOPT_PIPEWAIT, EqualsIgnoringCase(SchemeOf(url_), "https") ? 1L : 0L);
  client_.running.insert(this);
  if (curl_multi_add_handle(client_.multi.get(), easy_.get()) != CURLM_OK) {
    client_.running.erase(this);
    throw HttpError("libcurl refused a transfer");
  }
  attached_ = true;
  pace_.emplace(client_.timeouts, Clock::now());
}

void HttpClient::Impl::Transfer::Fail(std::exception_ptr failure) {
  if (state_ != State::kRunning) return;
  Detach();
  state_ = State::kFailed;
  failure_ = std::move(failure);
}

void HttpClient::Impl::Transfer::CheckPace(Clock::time_point now) {
  // Chunk framing reaches no callback of the transfer that could end it at
  // once, so it is weighed here, after each round of reading, when all that
  // was read has been handed over.
  if (BesidesBody() > client_.timeouts.besides_body_limit) {
    Fail(std::make_exception_ptr(HttpError(BesidesBodyFailure())));
    return;
  }
  pace_->Observe(now, ReceivedSoFar());
  if (const std::optional<std::string> failure = pace_->Failure(now)) {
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
  // Trailer lines, which libcurl keeps in memory, come here one by one,
  // after the body they follow was handed over.
  if (self.PastBesidesBodyLimit()) return 0;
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
  return length;
}

int HttpClient::Impl::Transfer::OnDebug(CURL*, curl_infotype type, char*, size_t size, void* user) {
  auto& self = *static_cast<Transfer*>(user);
  if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) {
    self.seen_ += static_cast<std::int64_t>(size);
    self.taken_in_ += static_cast<std::int64_t>(size);
  } else if (type == CURLINFO_HEADER_OUT) {
    self.NoteCookiesSent();
  }
  return 0;
}

// Opens every socket of the client, as libcurl would, and notes it, so that
// what arrives on it can be counted, for the transfer that opens it.
curl_socket_t HttpClient::Impl::Transfer::OnOpenSocket(void* user, curlsocktype,
                                                       curl_sockaddr* address) {
  auto& self = *static_cast<Transfer*>(user);
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    self.client_.sockets[socket] = 0;
  } catch (...) {
    ::close(socket);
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
      const auto local = LocalEndpoint(socket);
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

int HttpClient::Impl::OnCloseSocket(void* user, curl_socket_t socket) {
  auto& self = *static_cast<Impl*>(user);
  self.sockets.erase(socket);
  for (Transfer* runner : self.running) runner->ConnectionClosed(socket);
  return ::close(socket);
}

// Gives what each connection took in since last asked to the transfer it
// serves, where it serves one alone: the streams that share an HTTP/2
// connection cannot be told apart on it, and count libcurl's bytes only.
void HttpClient::Impl::CountConnectionBytes() {
  std::map<curl_socket_t, Transfer*> users;  // nullptr: more than one
  for (Transfer* runner : running) {
    if (runner->socket() == CURL_SOCKET_BAD) continue;
    const auto [user, added] = users.emplace(runner->socket(), runner);
    if (!added) user->second = nullptr;
  }
  for (auto& [socket, counted] : sockets) {
    const std::optional<std::uint64_t> bytes = TcpBytesReceived(socket);
    if (!bytes || *bytes <= counted) continue;
    const std::uint64_t arrived = *bytes - counted;
    counted = *bytes;
    const auto user = users.find(socket);
    if (user != users.end() && user->second != nullptr) user->second->AddConnectionBytes(arrived);
  }
}

// Calls the work handlers for the watched transfer's body: begin once its
// headers are complete, then the count received, at most once per
// kWorkInterval.
void HttpClient::Impl::ReportProgress(const Transfer& watched, Clock::time_point now) {
  if (!watched.body_started()) return;
  if (!begun) {
    begun = true;
    reported = 0;
    reported_at = now;
    if (handlers.begin) handlers.begin(ScaledWorkMaximum(watched.announced()));
  }
  if (watched.received() != reported && now - reported_at >= kWorkInterval) {
    reported = watched.received();
    reported_at = now;
    if (handlers.work) handlers.work(ScaledWorkCount(watched.received(), watched.announced()));
  }
}

// Lets every running transfer make progress, once: what has arrived goes to
// the callbacks, ended requests are settled, the time limits are applied,
// and then, unless the watched transfer has ended, it waits for more to
// arrive or for the next limit to come due.
void HttpClient::Impl::Drive(Transfer& watched) {
  int still_running = 0;
  const CURLMcode performed = curl_multi_perform(multi.get(), &still_running);
  if (performed != CURLM_OK) throw HttpError(curl_multi_strerror(performed));
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    // Read before RequestDone, which may reuse the handle for a redirect.
    const CURLcode result = message->data.result;
    static_cast<Transfer*>(owner)->RequestDone(result);
  }

  const auto now = Clock::now();
  CountConnectionBytes();
  // Copied, as a transfer that fails leaves the set.
  const std::vector<Transfer*> runners(running.begin(), running.end());
  for (Transfer* runner : runners) runner->CheckPace(now);
  ReportProgress(watched, now);
  if (watched.state() != Transfer::State::kRunning) return;

  auto wait = std::chrono::milliseconds::max();
  for (const Transfer* runner : running) wait = std::min(wait, runner->NextCheckIn(now));
  if (begun) wait = std::min<std::chrono::milliseconds>(wait, kWorkInterval);
  curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
}

void HttpClient::Impl::Finish(Transfer& transfer) {
  if (busy) throw std::logic_error("HttpClient::Finish called during a transfer");
  if (transfer.finish_called)
    throw std::logic_error("HttpClient::Finish called twice for a transfer");
  transfer.finish_called = true;
  busy = true;
  begun = false;
  struct ClearBusyOnExit {
    Impl& impl;
    ~ClearBusyOnExit() { impl.busy = false; }
  } clear_busy{*this};

  // Every begin gets exactly one end, however the transfer ends.
  bool ended = false;
  const auto report_end = [this, &ended] {
    if (!begun || ended) return;
    ended = true;
    if (handlers.end) handlers.end();
  };
  try {
    while (transfer.state() == Transfer::State::kRunning) Drive(transfer);
    if (transfer.state() == Transfer::State::kFailed) std::rethrow_exception(transfer.failure());
    // A complete body: its final count, then the end.
    if (!begun) ReportProgress(transfer, Clock::now());
    if (handlers.work) handlers.work(ScaledWorkCount(transfer.received(), transfer.announced()));
  } catch (...) {
    try {
      report_end();
    } catch (...) {
      // The transfer's own failure is the one to report.
    }
    throw;
  }
  report_end();
}

HttpClient::HttpClient(HttpTimeouts timeouts, const std::string& ca_file)
    : impl_(std::make_unique<Impl>(timeouts, ca_file)) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetWorkHandlers(HttpWorkHandlers handlers) {
  impl_->handlers = std::move(handlers);
}

void HttpClient::SetConnectionLimit(int connections) {
  impl_->SetConnectionLimit(std::max(connections, 1));
}

std::unique_ptr<HttpTransfer> HttpClient::Start(std::string url,
                                                std::function<void(std::int64_t)> body_begin,
                                                std::function<void(std::string_view)> sink) {
  if (impl_->busy) throw std::logic_error("HttpClient::Start called during a transfer");
  return std::make_unique<Impl::Transfer>(*impl_, std::move(url), std::move(body_begin),
                                          std::move(sink));
}

void HttpClient::Finish(HttpTransfer& transfer) {
  impl_->Finish(dynamic_cast<Impl::Transfer&>(transfer));
}

bool HttpClient::SentWithCurrentCookies(const HttpTransfer& transfer) {
  return dynamic_cast<const Impl::Transfer&>(transfer).SentWithCurrentCookies();
}

void HttpClient::Get(const std::string& url, const std::function<void(std::string_view)>& sink) {
  Get(url, {}, sink);
}

void HttpClient::Get(const std::string& url, const std::function<void(std::int64_t)>& body_begin,
                     const std::function<void(std::string_view)>& sink) {
  const std::unique_ptr<HttpTransfer> transfer = Start(url, body_begin, sink);
  Finish(*transfer);
}

}  // namespace platform
