#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_server.h"

namespace testing_support {
namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";

bool Answers(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

}  // namespace

std::optional<std::string> NginxServer::Unavailable() {
  if (::access(kNginx, X_OK) != 0) return std::string(kNginx) + " is not installed";
  return std::nullopt;
}

NginxServer::NginxServer(const std::string& docroot, const TestCertificate& certificate,
                         Protocols protocols) {
  const std::string conf = prefix_.File("nginx.conf");
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    // A port nothing listens on now. Another process may take it before
    // nginx does; another port is tried then.
    port_ = ClosedPort();
    std::ofstream out(conf, std::ios::trunc);
    // One process that stays in the foreground, everything it writes in the
    // prefix; a root master would hand the requests to workers of a user
    // that cannot read the prefix.
    if (::geteuid() == 0) out << "user root root;\n";
    out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << prefix_.File("nginx.pid") << ";\n"
        << "error_log " << prefix_.File("error.log") << ";\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  log_format connections '$connection $server_protocol $request_uri';\n"
        << "  access_log " << prefix_.File("access.log") << " connections;\n"
        << "  client_body_temp_path " << prefix_.File("body") << ";\n"
        << "  proxy_temp_path " << prefix_.File("proxy") << ";\n"
        << "  fastcgi_temp_path " << prefix_.File("fastcgi") << ";\n"
        << "  uwsgi_temp_path " << prefix_.File("uwsgi") << ";\n"
        << "  scgi_temp_path " << prefix_.File("scgi") << ";\n"
        << "  keepalive_requests 10000;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port_ << " ssl"
        << (protocols == Protocols::kHttp2AndHttp11 ? " http2" : "") << ";\n"
        << "    ssl_certificate " << certificate.cert_path() << ";\n"
        << "    ssl_certificate_key " << certificate.key_path() << ";\n"
        << "    root " << docroot << ";\n"
        << "  }\n"
        << "}\n";
    out.close();
    ChildOptions options;
    options.discard_errors = true;
    ChildProcess child = ChildProcess::Start(
        kNginx, {"-p", prefix_.path(), "-c", conf, "-e", prefix_.File("error.log")}, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Answers(port_) && !child.TryWait() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A port taken meanwhile ends the child; another port is tried.
    if (!child.TryWait() && Answers(port_)) process_.emplace(std::move(child));
  }
  if (!process_) throw std::runtime_error("nginx did not start; see its error.log");
}

std::string NginxServer::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<NginxServer::LoggedRequest> NginxServer::Requests() const {
  std::vector<LoggedRequest> requests;
  std::ifstream log(prefix_.File("access.log"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    LoggedRequest request;
    if (fields >> request.connection >> request.protocol >> request.uri) {
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

std::vector<NginxServer::LoggedRequest> NginxServer::WaitForRequests(
    std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<LoggedRequest> requests = Requests();
  while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    requests = Requests();
  }
  return requests;
}

}  // namespace testing_support
