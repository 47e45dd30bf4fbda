#include "tests/support/file_server.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/test_socket.h"

namespace testing_support {

FileServer::FileServer(const Options& options)
    : server_(std::make_unique<httplib::Server>(), options.port) {
  server_.server().Get(
      ".*", [this, options](const httplib::Request& request, httplib::Response& response) {
        std::function<void(const std::string&)> before_answer;
        {
          std::lock_guard lock(mutex_);
          ++requests_[request.path];
          before_answer = before_answer_;
        }
        if (before_answer) before_answer(request.path);
        File file;
        {
          std::lock_guard lock(mutex_);
          const auto found = files_.find(request.path);
          if (found == files_.end()) {
            response.status = 404;
            response.set_content("not here", "text/plain");
            return;
          }
          file = found->second;
          if (const auto cookie = set_cookies_.find(request.path); cookie != set_cookies_.end()) {
            response.set_header("Set-Cookie", cookie->second);
          }
          if (const auto needed = needed_cookies_.find(request.path);
              needed != needed_cookies_.end() &&
              request.get_header_value("Cookie").find(needed->second) == std::string::npos) {
            response.status = 403;
            response.set_content("no cookie", "text/plain");
            return;
          }
        }
        response.status = file.status;
        // An empty body goes out at once: the library would ask a provider for
        // its nothing forever.
        if (options.piece == 0 || file.body->empty()) {
          response.set_content(*file.body, "application/octet-stream");
          return;
        }
        response.set_content_provider(
            file.body->size(), "application/octet-stream",
            [body = file.body, options](std::size_t offset, std::size_t length,
                                        httplib::DataSink& sink) {
              std::this_thread::sleep_for(options.pause);
              return sink.write(body->data() + offset, std::min(length, options.piece));
            });
      });
  server_.Start();
}

FileServer::~FileServer() { server_.Stop(); }

void FileServer::SetBeforeAnswer(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(mutex_);
  before_answer_ = std::move(hook);
}

void FileServer::Put(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  files_[path] = {status, std::make_shared<const std::string>(std::move(body))};
}

void FileServer::SetCookieAt(const std::string& path, std::string cookie) {
  std::lock_guard lock(mutex_);
  set_cookies_[path] = std::move(cookie);
}

void FileServer::RequireCookieAt(const std::string& path, std::string cookie) {
  std::lock_guard lock(mutex_);
  needed_cookies_[path] = std::move(cookie);
}

int FileServer::Requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

int FileServer::TotalRequests() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [path, count] : requests_) total += count;
  return total;
}

int ClosedPort() {
  const TestSocket fd = OpenTestSocket(SOCK_STREAM);
  if (fd == kNoSocket) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  CloseTestSocket(fd);
  if (!bound) throw std::runtime_error("bind failed");
  return ntohs(address.sin_port);
}

std::string ClosedPortUrl(std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(ClosedPort()) + std::string(path);
}

}  // namespace testing_support
