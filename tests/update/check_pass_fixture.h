#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "tests/support/file_server.h"
#include "tests/support/temp_dir.h"
#include "tests/update/fake_window.h"
#include "update/dates.h"
#include "update/file_names.h"
#include "update/update_check.h"

namespace testing_support {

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
