#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/update/fake_window.h"
#include "update/dates.h"
#include "update/file_names.h"
#include "update/update_check.h"

namespace testing_support {

// A loopback server that answers GETs from a table of paths and counts the
// requests it gets. Paths not in the table answer 404.
class FileServer {
 public:
  FileServer() {
    server_.server().Get(".*",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           std::lock_guard lock(mutex_);
                           ++requests_[request.path];
                           const auto found = files_.find(request.path);
                           if (found == files_.end()) {
                             response.status = 404;
                             response.set_content("not here", "text/plain");
                             return;
                           }
                           response.status = found->second.status;
                           response.set_content(found->second.body, "application/octet-stream");
                         });
    server_.Start();
  }

  void Put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    files_[path] = {status, std::move(body)};
  }
  std::string Url(std::string_view path) const { return server_.Url(path); }
  int Port() const { return server_.port(); }

  int Requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
  }
  int TotalRequests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : requests_) total += count;
    return total;
  }

 private:
  struct File {
    int status = 200;
    std::string body;
  };
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, int> requests_;
};

// An address on 127.0.0.1 where nothing listens: the port was bound for a
// moment and closed again without listening, so a connection is refused.
inline std::string ClosedPortUrl(std::string_view path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  if (!bound) throw std::runtime_error("bind failed");
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + std::string(path);
}

// Dates as the tests write them: year/month/day, and a fixed today.
inline update::DateSettings TestDates() {
  update::DateSettings settings;
  settings.format = update::ShortDateFormat::FromPattern("%Y/%m/%d");
  settings.today = [] { return update::DayCountOf({2024, 5, 10}); };
  return settings;
}

// A program directory, the fake window, the HTTP client and the context that
// ties them to the file server. The fake window runs the download pass when
// the check clicks Button2.
class CheckPassTest : public ::testing::Test {
 protected:
  CheckPassTest()
      : context{window, http, app.dir(), server.Url(update::kManifestPath), TestDates()} {
    window.button2_context = &context;
  }

  // A ticked row as the check lists it, fetching path from the server.
  void AddRow(const std::string& name, const std::string& date, const std::string& path) {
    update::UpdateRow row;
    row.checked = true;
    row.caption = name;
    row.texts = {"1 KB", date, server.Url(path), update::kStatusNotDownloaded};
    window.AppendRow(row);
  }

  std::string RecordDate(const std::string& section) const {
    return platform::IniFile(app.File(update::kRecordName)).ReadString(section, "Date");
  }

  FileServer server;
  TempDir app;
  FakeWindow window;
  platform::HttpClient http;
  update::UpdateContext context;
};

}  // namespace testing_support
