// Names whose record section must read back, run through the check and the
// pass as the program runs them, in the code page a system of each kind has.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/system_code_page.h"
#include "tests/support/file_server.h"
#include "tests/support/temp_dir.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"
#include "update/download_pass.h"
#include "update/update_check.h"

namespace {

using platform::CodePage;
using testing_support::CaseWindow;
using testing_support::FileServer;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

const std::string kUtf8Name = "\xE8\xAF\xB4\xE6\x98\x8E\xE4\xB9\xA6";  // 说明书, 9 bytes
const std::string kGbkName = "\xCB\xB5\xC3\xF7\xCA\xE9";               // 说明书 in GBK

// A name that reads back is fetched once: the next check finds it recorded
// and lists nothing. One that would not read back in the system's code page
// fails its row with a reason before any request, and the record stays as
// it was, so it cannot gain a section per run that nobody reads.
TEST(RecordNames, ANameIsFetchedOnceOrFailsBeforeItsRequest) {
  const struct {
    std::string name;
    CodePage code_page;
    bool utf8_names;  // the system's file names are UTF-8 text
    bool reads_back;
    const char* message;
  } cases[] = {
      {kUtf8Name, CodePage::kSingleByte, true, true, "UTF-8 Chinese on a UTF-8 system"},
      {"abc\x81", CodePage::kSingleByte, false, true,
       "a byte of the lead range at the end, single-byte system"},
      {kGbkName, CodePage::k936, false, true, "GBK Chinese on a GBK system"},
      {kUtf8Name, CodePage::k936, false, false, "UTF-8 Chinese read on a GBK system"},
      {"abc\x81", CodePage::k936, false, false, "a lone lead byte at the end, GBK system"},
  };
  FileServer server;
  platform::HttpClient http;
  int index = 0;
  int ran = 0;
  for (const auto& c : cases) {
#ifdef _WIN32
    // Windows names files in its ANSI code page itself: only the rows of
    // that code page describe what happens there.
    if (c.code_page != platform::SystemCodePage()) continue;
#endif
    ++ran;
    SCOPED_TRACE(c.message);
    const std::string file_path = "/file" + std::to_string(index);
    const std::string manifest_path = "/manifest" + std::to_string(index++);
    server.Put(file_path, "the new file");
    server.Put(manifest_path, "[File1]\r\nName=" + c.name +
                                  "\r\nDate=2024/05/01\r\nSize=1\r\nURL=" + server.Url(file_path) +
                                  "\r\n");
    TempDir app;
    CaseWindow run(http, app.dir(), server.Url(manifest_path));
    run.context.code_page = c.code_page;
    run.context.names_in_utf8 = c.utf8_names;

    ASSERT_EQ(update::RunCheck(run.context).listed, 1);
    const update::PassOutcome outcome = update::RunPass(run.context);

    ASSERT_EQ(outcome.rows.size(), 1u);
    if (c.reads_back) {
      EXPECT_EQ(run.window.RowStatuses()[0], "完成");
      EXPECT_EQ(ReadFileBytes(app.File(c.name)), "the new file");
      EXPECT_EQ(update::RunCheck(run.context).listed, 0)
          << "the second check finds the file recorded";
      EXPECT_EQ(server.Requests(file_path), 1);
    } else {
      EXPECT_EQ(run.window.RowStatuses()[0], "失败");
      EXPECT_EQ(server.Requests(file_path), 0);
      EXPECT_EQ(outcome.rows[0].reason,
                "the record section of this name would not read back in this system's code page");
      EXPECT_FALSE(std::filesystem::exists(app.File(update::kRecordName)));
    }
  }
  if (ran == 0)
    GTEST_SKIP() << "no row is of this system's code page (936 needs LC_ALL=zh_CN.UTF-8)";
}

}  // namespace
