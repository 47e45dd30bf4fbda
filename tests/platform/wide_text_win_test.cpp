#include "platform/wide_text_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <system_error>

#include "tests/support/code_page_936_names.h"

namespace {

std::wstring FromUtf8(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), size);
  return wide;
}

// The names the publisher writes for Windows clients come back as the same
// characters through the system's table, and those it refuses have no
// exact bytes here either (but the user-defined ones, which it leaves out).
TEST(WideTextWin, NamesInCodePage936AreTheBytesThePublisherWrites) {
  if (GetACP() != 936) GTEST_SKIP() << "needs the ANSI code page 936 (LC_ALL=zh_CN.UTF-8)";
  for (const testing_support::CodePage936Name& c : testing_support::kCodePage936Names) {
    SCOPED_TRACE(c.message);
    const std::wstring wide = FromUtf8(c.utf8);
    if (c.gbk) {
      EXPECT_EQ(platform::WideFromAnsi(*c.gbk), wide);
      EXPECT_EQ(platform::AnsiFromWide(wide), *c.gbk);
    } else if (c.only_windows_holds_it) {
      EXPECT_EQ(platform::WideFromAnsi(platform::AnsiFromWide(wide)), wide);
    } else {
      EXPECT_THROW(platform::AnsiFromWide(wide), std::system_error);
    }
  }
}

}  // namespace
