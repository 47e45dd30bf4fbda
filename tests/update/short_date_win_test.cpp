#include <gtest/gtest.h>

#include "platform/scoped_handle_win.h"
#include "update/dates.h"

namespace {

using update::ShortDateFormat;

// The user's short date as Windows gives it runs through the engine's date
// table: written and read as the profile functions' callers see them.
TEST(ShortDateFormatWin, TheZhCnDateIsYearMonthDayWithoutLeadingZeros) {
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) == 0 ||
      std::wstring(locale) != L"zh-CN") {
    GTEST_SKIP() << "needs the zh-CN locale (LC_ALL=zh_CN.UTF-8)";
  }
  const ShortDateFormat format = ShortDateFormat::FromSystem();
  EXPECT_EQ(format.order, ShortDateFormat::Order::kYearMonthDay);
  EXPECT_EQ(format.separator, '/');
  EXPECT_EQ(format.day_width, 1);
  EXPECT_EQ(format.month_width, 1);
  EXPECT_EQ(format.year_width, 4);

  const struct {
    update::CivilDate date;
    const char* text;
  } cases[] = {
      {{2024, 5, 1}, "2024/5/1"},
      {{1999, 12, 31}, "1999/12/31"},
      {{2000, 2, 29}, "2000/2/29"},
  };
  const update::DateSettings settings{format, [] { return update::DayCountOf({2024, 6, 1}); }};
  for (const auto& c : cases) {
    const update::DayCount day = update::DayCountOf(c.date);
    EXPECT_EQ(update::DateToText(day, format), c.text);
    EXPECT_EQ(update::TryTextToDate(c.text, settings), day) << c.text;
  }
}

}  // namespace
