#include "platform/http_client.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/client_socket.h"
#include "platform/http_client_impl.h"

namespace platform {
namespace {

using http::Clock;
using http::EasyHandle;
using http::SetOption;

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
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
    // No directory of CAs beside the file. A TLS backend that knows no such
    // directories (Schannel) refuses the option as not built in: it has
    // none to clear.
    if (const CURLcode cleared =
            curl_easy_setopt(easy.get(), CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        cleared != CURLE_OK && cleared != CURLE_NOT_BUILT_IN) {
      throw HttpError("libcurl refused option " + std::to_string(static_cast<int>(CURLOPT_CAPATH)));
    }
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

int HttpClient::Impl::OnCloseSocket(void* user, curl_socket_t socket) {
  auto& self = *static_cast<Impl*>(user);
  self.sockets.erase(socket);
  for (Transfer* runner : self.running) runner->ConnectionClosed(socket);
  return CloseClientSocket(socket);
}

// Gives what each connection took in since last asked to the transfer it
// serves, where it serves one alone: the streams that share an HTTP/2
// connection cannot be told apart on it, and count libcurl's bytes only.
//
// What was read from a connection beyond the bytes libcurl took in for its
// transfers, less an allowance, counts towards the limit besides the body of
// every transfer it serves: HTTP/2 frames that carry no body (PING,
// PRIORITY, frames of unknown types, DATA frames of padding alone) reach no
// transfer, and which stream they were meant for, if any, cannot be told, so
// each stream on the connection is charged with all of them. The allowance
// is what an honest server needs besides: TLS records and HTTP/2 frame
// headers, under 4 % for records and frames of 1 KB, an eighth of the
// bytes taken in; and once per connection the TLS handshake and what libcurl
// has read but not yet handed to a transfer (its HTTP/2 input buffer holds
// 32 KiB), kConnectionSlack.
void HttpClient::Impl::CountConnectionBytes() {
  constexpr std::int64_t kConnectionSlack = 64 * 1024;
  std::map<curl_socket_t, Transfer*> users;  // nullptr: more than one
  for (Transfer* runner : running) {
    if (runner->socket() == CURL_SOCKET_BAD) continue;
    const auto [user, added] = users.emplace(runner->socket(), runner);
    if (!added) user->second = nullptr;
  }
  for (auto& [socket, connection] : sockets) {
    if (const std::optional<std::uint64_t> read = TcpBytesRead(socket)) {
      const std::int64_t besides = static_cast<std::int64_t>(*read) - connection.taken -
                                   connection.taken / 8 - kConnectionSlack;
      if (besides > connection.besides) {
        for (Transfer* runner : running) {
          if (runner->socket() == socket) runner->AddBesidesBody(besides - connection.besides);
        }
        connection.besides = besides;
      }
    }
    const std::optional<std::uint64_t> bytes = TcpBytesReceived(socket);
    if (!bytes || *bytes <= connection.counted) continue;
    const std::uint64_t arrived = *bytes - connection.counted;
    connection.counted = *bytes;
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
  for (; reported_resumes < watched.resumed_from().size(); ++reported_resumes) {
    if (resumed_handler) resumed_handler(watched.resumed_from()[reported_resumes]);
  }
  if (watched.held() != reported && now - reported_at >= kWorkInterval) {
    reported = watched.held();
    reported_at = now;
    if (handlers.work) handlers.work(ScaledWorkCount(watched.held(), watched.announced()));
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
  // Before the requests that ended are settled, so that what their
  // connections read besides their bodies counts for them too.
  CountConnectionBytes();
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    // Read before RequestDone, which may reuse the handle for a redirect.
    const CURLcode result = message->data.result;
    long version = 0;
    if (result == CURLE_OK &&
        curl_easy_getinfo(message->easy_handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
      multiplexed = version >= CURL_HTTP_VERSION_2_0;
    }
    static_cast<Transfer*>(owner)->RequestDone(result);
  }

  const auto now = Clock::now();
  // Copied, as a transfer that fails leaves the set.
  const std::vector<Transfer*> runners(running.begin(), running.end());
  for (Transfer* runner : runners) runner->CheckPace(now);
  ReportProgress(watched, now);
  if (watched.state() != Transfer::State::kRunning) return;

  auto wait = std::chrono::milliseconds::max();
  for (const Transfer* runner : running) wait = std::min(wait, runner->NextCheckIn(now));
  if (begun) wait = std::min<std::chrono::milliseconds>(wait, kWorkInterval);
  errno = 0;
  const CURLMcode polled =
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  // A wait that a signal cut short is only a wait that ended early (libcurl
  // before 8.1 reports it as a failure when it had no socket to wait on);
  // any other failure would have the transfers spin without waiting.
  if (polled != CURLM_OK && !(polled == CURLM_UNRECOVERABLE_POLL && errno == EINTR)) {
    throw HttpError(std::string("libcurl could not wait for its connections: ") +
                    curl_multi_strerror(polled));
  }
}

void HttpClient::Impl::Finish(Transfer& transfer) {
  if (busy) throw std::logic_error("HttpClient::Finish called during a transfer");
  if (transfer.finish_called)
    throw std::logic_error("HttpClient::Finish called twice for a transfer");
  transfer.finish_called = true;
  busy = true;
  begun = false;
  reported_resumes = 0;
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
    if (handlers.work) handlers.work(ScaledWorkCount(transfer.held(), transfer.announced()));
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

void HttpClient::SetResumedHandler(std::function<void(std::int64_t)> resumed) {
  impl_->resumed_handler = std::move(resumed);
}

bool HttpClient::Multiplexed() const { return impl_->multiplexed; }

void HttpClient::SetConnectionLimit(int connections) {
  impl_->SetConnectionLimit(std::max(connections, 1));
}

std::unique_ptr<HttpTransfer> HttpClient::Start(std::string url,
                                                std::function<void(std::int64_t)> body_begin,
                                                std::function<void(std::string_view)> sink,
                                                const HttpResume& resume) {
  if (impl_->busy) throw std::logic_error("HttpClient::Start called during a transfer");
  return std::make_unique<Impl::Transfer>(*impl_, std::move(url), std::move(body_begin),
                                          std::move(sink), resume);
}

void HttpClient::Finish(HttpTransfer& transfer) {
  impl_->Finish(dynamic_cast<Impl::Transfer&>(transfer));
}

bool HttpClient::Ended(const HttpTransfer& transfer) const {
  return dynamic_cast<const Impl::Transfer&>(transfer).state() != Impl::Transfer::State::kRunning;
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
