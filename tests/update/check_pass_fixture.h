#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "tests/support/file_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_dates.h"
#include "tests/update/fake_window.h"
#include "update/built_in_names.h"
#include "update/dates.h"
#include "update/update_context.h"

namespace testing_support {

// Dates as the tests write them: year/month/day, and a fixed today.
inline update::DateSettings TestDates() {
  return PinnedDates(update::ShortDateFormat::FromPattern("%Y/%m/%d"), {2024, 5, 10});
}

// A ticked row as the check lists it.
inline update::UpdateRow TickedRow(const std::string& name, const std::string& size,
                                   const std::string& date, const std::string& url) {
  update::UpdateRow row;
  row.checked = true;
  row.caption = name;
  row.texts = {size, date, url, update::kStatusNotDownloaded};
  return row;
}

// Parts of the fake window's log of a download pass, to build an expected
// log from.
using WindowLog = std::vector<std::string>;

// The pass starts: status, buttons off, the overall bar set to its rows.
inline WindowLog PassBeginsLog(int rows) {
  return {"status 正在下载升级文件...", "button1 off", "button2 off",
          "bar2 max " + std::to_string(rows)};
}

// Row `index` is fetched and put in place, the overall bar advances and the
// window is serviced.
inline WindowLog RowInstalledLog(int index) {
  const std::string row = "row " + std::to_string(index) + " status ";
  return {row + "下载中", row + "完成", "bar2 pos " + std::to_string(index + 1), "messages"};
}

// The pass ends: the completion box, the request to close, and the window
// made ready again.
inline WindowLog PassEndsLog() {
  return {"box 升级已完成/信息", "close",      "bar2 pos 0",
          "status 就绪...",      "button1 on", "button2 on"};
}

inline WindowLog Joined(std::initializer_list<WindowLog> parts) {
  WindowLog log;
  for (const WindowLog& part : parts) log.insert(log.end(), part.begin(), part.end());
  return log;
}

// A fake window and a context of their own, for one case of a table that
// runs in a program directory of its own. Its Button2 click is only logged.
struct CaseWindow {
  CaseWindow(platform::HttpClient& http, const std::string& app_dir,
             const std::string& manifest_url = "")
      : context{window, http, app_dir, manifest_url, TestDates()} {}

  // A ticked row of size "1" fetching `url`.
  void AddRow(const std::string& name, const std::string& date, const std::string& url) {
    window.AppendRow(TickedRow(name, "1", date, url));
  }

  FakeWindow window;
  update::UpdateContext context;
};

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
    window.AppendRow(TickedRow(name, "1 KB", date, server.Url(path)));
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
