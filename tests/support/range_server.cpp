#include "tests/support/range_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testing_support {
namespace {

// The value of header `name` in a request head, or nothing.
std::optional<std::string> HeaderValue(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string wanted = "\r\n" + name + ":";
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find(wanted);
  if (at == std::string::npos) return std::nullopt;
  const auto start = head.find_first_not_of(' ', at + wanted.size());
  return head.substr(start, head.find("\r\n", start) - start);
}

bool SendAll(TestSocket connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent =
        send(connection, bytes.data(), static_cast<SendLength>(bytes.size()), kNoSignal);
    if (sent < 0) {
      if (Interrupted()) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

RangeServer::RangeServer(std::string body, Cuts cuts, Ranges ranges)
    : body_(std::move(body)), cuts_(std::move(cuts)), ranges_(ranges) {
  const LoopbackListener opened = ListenOnLoopback("the range test server", 64);
  listener_ = opened.listener;
  wake_ = opened.wake;
  port_ = opened.port;
  thread_ = std::thread([this] { Serve(); });
}

RangeServer::~RangeServer() {
  WakeToStop(wake_);
  thread_.join();
  CloseListener({listener_, wake_, port_});
}

void RangeServer::ReplaceAfterNextResponse(std::string body, std::string etag) {
  std::lock_guard lock(mutex_);
  replacement_.emplace(std::move(body), std::move(etag));
}

std::string RangeServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RangeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int RangeServer::range_requests() const {
  int count = 0;
  for (const std::string& head : requests()) count += HeaderValue(head, "Range") ? 1 : 0;
  return count;
}

void RangeServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = PollSockets(fds, 2, -1);
    if (ready < 0 && Interrupted()) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    const TestSocket connection = accept(listener_, nullptr, nullptr);
    if (connection == kNoSocket) continue;
    Answer(connection);
    CloseTestSocket(connection);
  }
}

void RangeServer::Answer(TestSocket connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (PollSockets(fds, 2, 10000) <= 0 || (fds[1].revents & POLLIN) != 0) return;
    const auto got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  head.resize(head.find("\r\n\r\n") + 4);

  std::string body;
  std::string etag;
  std::int64_t end = 0;  // where this response's body is cut
  std::int64_t start = 0;
  std::string status = "200 OK";
  std::string range_line;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
    body = body_;
    etag = etag_;
    const auto total = static_cast<std::int64_t>(body.size());
    const std::optional<std::string> range = HeaderValue(head, "Range");
    const std::optional<std::string> if_range = HeaderValue(head, "If-Range");
    if (range && range->starts_with("bytes=") && ranges_ != Ranges::kIgnore &&
        (!if_range || *if_range == etag)) {
      start = std::stoll(range->substr(6));
      status = "206 Partial Content";
      std::int64_t shown_start = start;
      std::int64_t shown_total = total;
      if (ranges_ == Ranges::kWrongStart) shown_start = start - 1;
      if (ranges_ == Ranges::kWrongTotal) shown_total = total + 1;
      range_line = "Content-Range: bytes " + std::to_string(shown_start) + "-" +
                   std::to_string(total - 1) + "/" + std::to_string(shown_total) + "\r\n";
    }
    if (replacement_) {
      body_ = std::move(replacement_->first);
      etag_ = std::move(replacement_->second);
      replacement_.reset();
    }
    end = total;
    if (cuts_.every_bytes > 0) end = std::min(end, start + cuts_.every_bytes);
    for (auto cut = cuts_.at.begin(); cut != cuts_.at.end(); ++cut) {
      const bool reached = cuts_.every_time ? *cut >= start : *cut > start;
      if (reached && *cut < end) {
        end = *cut;
        if (!cuts_.every_time) cuts_.at.erase(cut);
        break;
      }
    }
  }
  const auto total = static_cast<std::int64_t>(body.size());
  const std::string response_head =
      "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(total - start) + "\r\n" +
      range_line + "ETag: " + etag + "\r\nConnection: close\r\n\r\n";
  if (!SendAll(connection, response_head)) return;
  SendAll(connection, std::string_view(body).substr(static_cast<std::size_t>(start),
                                                    static_cast<std::size_t>(end - start)));
}

}  // namespace testing_support
