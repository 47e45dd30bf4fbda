#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "platform/scoped_handle_win.h"

namespace {

std::wstring UserLocale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  return GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0 ? name : L"";
}

TEST(ShortDatePatternWin, IsTheZhCnShortDateInStrftimeSyntax) {
  if (UserLocale() != L"zh-CN") GTEST_SKIP() << "needs the zh-CN locale (LC_ALL=zh_CN.UTF-8)";
  EXPECT_EQ(platform::ShortDatePattern(), "%Y/%-m/%-d");
}

}  // namespace
