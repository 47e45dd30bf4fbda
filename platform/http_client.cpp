#include "platform/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/code_page_text.h"
#include "platform/transfer_pace.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr int kMaxRedirects = 15;
// Work notifications are spaced at least this far apart.
constexpr auto kWorkInterval = std::chrono::milliseconds(100);
constexpr long kReceiveBufferSize = 512 * 1024;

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
using MultiHandle = std::unique_ptr<CURLM, CleanUpMulti>;
using HeaderList = std::unique_ptr<curl_slist, FreeList>;

template <typename Value>
void SetOption(const EasyHandle& easy, CURLoption option, Value value) {
  if (curl_easy_setopt(easy.get(), option, value) != CURLE_OK) {
    throw HttpError("libcurl refused option " + std::to_string(static_cast<int>(option)));
  }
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
  HttpTimeouts timeouts;
  HttpWorkHandlers handlers;
  // The sockets of the connections libcurl holds open for this client, each
  // with the count of bytes it had received when last looked at. Declared
  // before the handles, so that it outlives them: cleaning them up closes
  // the connections through OnCloseSocket.
  std::map<curl_socket_t, std::uint64_t> sockets;
  // Destroyed in the reverse order, so the header list goes last: the easy
  // handle refers to it until it is cleaned up.
  HeaderList headers;
  EasyHandle easy;
  MultiHandle multi;
  char error[CURL_ERROR_SIZE] = {};
  bool busy = false;

  // What the callbacks learn about the response in progress.
  const std::function<void(std::int64_t)>* body_begin = nullptr;
  const std::function<void(std::string_view)>* sink = nullptr;
  bool in_headers = false;
  bool headers_complete = false;  // the latest response's blank line arrived
  bool body_started = false;      // the final 2xx response's headers are complete
  std::int64_t announced = -1;
  std::int64_t received = 0;   // body bytes handed to the sink
  std::int64_t delivered = 0;  // every byte libcurl handed over: headers, bodies
  std::int64_t wire = 0;       // bytes the connections took in for this request
  std::exception_ptr sink_error;

  // Progress as reported to the handlers.
  bool begun = false;
  std::int64_t reported = -1;
  Clock::time_point reported_at;

  Impl(HttpTimeouts t, const std::string& ca_file);
  void FetchFollowingRedirects(const std::string& url);
  long RequestOnce(const std::string& url);
  std::int64_t ReceivedSoFar();
  void ReportProgress(Clock::time_point now);

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* user, curl_socket_t socket);
};

HttpClient::Impl::Impl(HttpTimeouts t, const std::string& ca_file) : timeouts(t) {
  InitCurlOnce();
  headers.reset(curl_slist_append(nullptr, kAccept));
  easy.reset(curl_easy_init());
  multi.reset(curl_multi_init());
  if (!headers || !easy || !multi) {
    throw HttpError("libcurl could not create a handle");
  }
  SetOption(easy, CURLOPT_ERRORBUFFER, static_cast<void*>(error));
  SetOption(easy, CURLOPT_NOSIGNAL, 1L);
  SetOption(easy, CURLOPT_HTTPGET, 1L);
  SetOption(easy, CURLOPT_HTTPHEADER, static_cast<void*>(headers.get()));
  SetOption(easy, CURLOPT_USERAGENT, kUserAgent);
  // Cookies live in this handle's memory for its life; nothing is read or
  // written on disk.
  SetOption(easy, CURLOPT_COOKIEFILE, "");
  // Connect straight to every host, whatever proxy the environment names.
  SetOption(easy, CURLOPT_PROXY, "");
  SetOption(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  // Redirects are followed in FetchFollowingRedirects(), one request at a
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
  SetOption(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  SetOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(this));
  SetOption(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  SetOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(this));
  SetOption(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  SetOption(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  SetOption(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
  SetOption(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
}

// Opens every socket of the client, as libcurl would, and notes it, so that
// what arrives on it can be counted.
curl_socket_t HttpClient::Impl::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& self = *static_cast<Impl*>(user);
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    self.sockets[socket] = 0;
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int HttpClient::Impl::OnCloseSocket(void* user, curl_socket_t socket) {
  static_cast<Impl*>(user)->sockets.erase(socket);
  return ::close(socket);
}

size_t HttpClient::Impl::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<Impl*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  self.delivered += static_cast<std::int64_t>(length);
  if (line.starts_with("HTTP/")) {
    self.in_headers = true;
    self.headers_complete = false;
  } else if (self.in_headers && (line == "\r\n" || line == "\n")) {
    // End of one response's headers. 1xx responses come before the real
    // one; a 2xx response is the last of the chain and its body is wanted.
    self.in_headers = false;
    self.headers_complete = true;
    long status = 0;
    curl_easy_getinfo(self.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      curl_off_t length_announced = -1;
      curl_easy_getinfo(self.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length_announced);
      self.announced = length_announced;
      self.body_started = true;
      try {
        if (*self.body_begin) (*self.body_begin)(self.announced);
      } catch (...) {
        self.sink_error = std::current_exception();
        return 0;  // any count but length ends the transfer
      }
    }
  }
  return length;
}

size_t HttpClient::Impl::OnBody(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<Impl*>(user);
  const size_t length = size * count;
  self.delivered += static_cast<std::int64_t>(length);
  // The body of a redirect goes nowhere.
  if (!self.body_started) return length;
  try {
    (*self.sink)(std::string_view(data, length));
  } catch (...) {
    self.sink_error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  self.received += static_cast<std::int64_t>(length);
  return length;
}

// Calls the work handlers for the body in progress: begin once its headers
// are complete, then the count received, at most once per kWorkInterval.
void HttpClient::Impl::ReportProgress(Clock::time_point now) {
  if (!body_started) return;
  if (!begun) {
    begun = true;
    reported = 0;
    reported_at = now;
    if (handlers.begin) handlers.begin(ScaledWorkMaximum(announced));
  }
  if (received != reported && now - reported_at >= kWorkInterval) {
    reported = received;
    reported_at = now;
    if (handlers.work) handlers.work(ScaledWorkCount(received, announced));
  }
}

// What this request has received so far. libcurl hands header lines over
// only once they are complete, so the count comes from the connections
// themselves wherever they can tell, which see every byte, TLS records
// included; the bytes handed over count where they cannot.
std::int64_t HttpClient::Impl::ReceivedSoFar() {
  for (auto& [socket, counted] : sockets) {
    const std::optional<std::uint64_t> bytes = TcpBytesReceived(socket);
    if (bytes && *bytes > counted) {
      wire += static_cast<std::int64_t>(*bytes - counted);
      counted = *bytes;
    }
  }
  return std::max(wire, delivered);
}

// Makes one request of url and returns its status. Throws HttpError for a
// transfer that failed and rethrows what the sink threw.
long HttpClient::Impl::RequestOnce(const std::string& url) {
  in_headers = false;
  headers_complete = false;
  body_started = false;
  announced = -1;
  received = 0;
  delivered = 0;
  wire = 0;
  sink_error = nullptr;
  error[0] = '\0';
  SetOption(easy, CURLOPT_URL, url.c_str());

  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    throw HttpError("libcurl refused a transfer");
  }
  // Taking the handle out of the multi handle also aborts a transfer still
  // running, closing its connection, so the next request starts clean.
  struct Detach {
    Impl& impl;
    ~Detach() { curl_multi_remove_handle(impl.multi.get(), impl.easy.get()); }
  } detach{*this};

  TransferPace pace(timeouts, Clock::now());
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode multi_result = curl_multi_perform(multi.get(), &running);
    if (multi_result != CURLM_OK) throw HttpError(curl_multi_strerror(multi_result));
    const auto now = Clock::now();
    pace.Observe(now, ReceivedSoFar());
    ReportProgress(now);
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
          result = message->data.result;
        }
      }
      break;
    }
    if (const std::optional<std::string> failure = pace.Failure(now)) {
      throw HttpError(*failure + " from " + url);
    }
    auto wait = pace.NextCheckIn(now);
    if (begun) wait = std::min<std::chrono::milliseconds>(wait, kWorkInterval);
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  if (sink_error) std::rethrow_exception(sink_error);
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    throw HttpError("HTTP " + std::to_string(status) + " from " + url);
  }
  if (result != CURLE_OK) {
    const std::string reason = error[0] != '\0' ? error : curl_easy_strerror(result);
    throw HttpError(reason + " (" + url + ")");
  }
  // libcurl takes a connection closed inside the headers for the end of a
  // response with no body; without the blank line nothing of it can be
  // trusted, neither its status nor its length.
  if (!headers_complete) throw HttpError("response headers cut off from " + url);
  return status;
}

// Requests first_url and then each address a redirect names, after checking
// it, until a 2xx response, whose body has then gone to the sink. Throws
// HttpError for any other final response.
void HttpClient::Impl::FetchFollowingRedirects(const std::string& first_url) {
  std::string url = first_url;
  for (int redirects = 0;; ++redirects) {
    const long status = RequestOnce(url);
    if (status >= 200 && status < 300) return;

    const char* location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (!IsFollowedRedirect(status) || location == nullptr) {
      throw HttpError("HTTP " + std::to_string(status) + " from " + url);
    }
    if (redirects == kMaxRedirects) {
      throw HttpError("more than " + std::to_string(kMaxRedirects) + " redirects from " +
                      first_url);
    }
    const std::string next = location;
    const std::string_view scheme = SchemeOf(next);
    if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https")) {
      throw HttpError("redirect to an unsupported address refused: " + next);
    }
    // Once on https, a redirect may not fall back to plain http.
    if (EqualsIgnoringCase(SchemeOf(url), "https") && !EqualsIgnoringCase(scheme, "https")) {
      throw HttpError("redirect from https to http refused: " + next);
    }
    url = next;
  }
}

HttpClient::HttpClient(HttpTimeouts timeouts, const std::string& ca_file)
    : impl_(std::make_unique<Impl>(timeouts, ca_file)) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetWorkHandlers(HttpWorkHandlers handlers) {
  impl_->handlers = std::move(handlers);
}

void HttpClient::Get(const std::string& url, const std::function<void(std::string_view)>& sink) {
  Get(url, {}, sink);
}

void HttpClient::Get(const std::string& url, const std::function<void(std::int64_t)>& body_begin,
                     const std::function<void(std::string_view)>& sink) {
  Impl& impl = *impl_;
  if (impl.busy) throw std::logic_error("HttpClient::Get called during a transfer");
  impl.busy = true;
  impl.body_begin = &body_begin;
  impl.sink = &sink;
  impl.begun = false;
  struct ClearBusyOnExit {
    Impl& impl;
    ~ClearBusyOnExit() {
      impl.busy = false;
      impl.body_begin = nullptr;
      impl.sink = nullptr;
    }
  } clear_busy{impl};

  // Every begin gets exactly one end, however the transfer ends.
  bool ended = false;
  const auto report_end = [&impl, &ended] {
    if (!impl.begun || ended) return;
    ended = true;
    if (impl.handlers.end) impl.handlers.end();
  };
  try {
    impl.FetchFollowingRedirects(url);
    // A complete body: its final count, then the end.
    if (!impl.begun) impl.ReportProgress(Clock::now());
    if (impl.handlers.work) impl.handlers.work(ScaledWorkCount(impl.received, impl.announced));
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

}  // namespace platform
