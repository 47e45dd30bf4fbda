/*
 * Tests the update module's date handling. It covers reading a short-date format from a
 * strftime-style pattern or from the time locale, converting between civil dates and a day count
 * whose zero is 1899-12-30, reading text into a day count, and writing a day count back as text.
 * NextDay is a second calendar written apart from the code under test, so the walking and
 * round-trip tests check the conversions against it rather than against themselves. Text is read
 * under PinnedDates settings, which fix both the format and "today", so cases with two numbers or
 * two-digit years give the same result on every run.
 */
#include "update/dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/test_dates.h"

namespace update {

// Googletest finds PrintTo by argument-dependent lookup, so these overloads must live in namespace
// update beside the types. With them, failure messages show formats and dates readably instead of
// as raw bytes.
void PrintTo(const ShortDateFormat& format, std::ostream* os) {
  // Any order other than the two tested here prints as "Y/M/D".
  const char* order = format.order == ShortDateFormat::Order::kMonthDayYear   ? "M/D/Y"
                      : format.order == ShortDateFormat::Order::kDayMonthYear ? "D/M/Y"
                                                                              : "Y/M/D";
  *os << "{" << order << " sep '" << format.separator << "' day " << format.day_width << " month "
      << format.month_width << " year " << format.year_width << "}";
}

// Fields print without padding, so 2024-01-05 shows as "2024-1-5".
void PrintTo(const CivilDate& date, std::ostream* os) {
  *os << date.year << "-" << date.month << "-" << date.day;
}

namespace {

using Order = ShortDateFormat::Order;
using testing_support::PinnedDates;

// Builds a format field by field, so each table entry can give all five values in one call.
ShortDateFormat Format(Order order, char separator, int day_width, int month_width,
                       int year_width) {
  ShortDateFormat format;
  format.order = order;
  format.separator = separator;
  format.day_width = day_width;
  format.month_width = month_width;
  format.year_width = year_width;
  return format;
}

const ShortDateFormat kUs = Format(Order::kMonthDayYear, '/', 2, 2, 2);
const ShortDateFormat kGerman = Format(Order::kDayMonthYear, '.', 2, 2, 4);
const ShortDateFormat kIso = Format(Order::kYearMonthDay, '-', 2, 2, 4);
// kChina is also what FromPattern returns for every pattern it cannot read, as the last group of
// cases below expects.
const ShortDateFormat kChina = Format(Order::kYearMonthDay, '/', 1, 1, 4);

// An independent successor of a civil date, for walking the calendar.
CivilDate NextDay(CivilDate date) {
  // Day counts for a common year; the next lines give February 29 days in leap years. The month
  // must be 1..12, since it indexes this table.
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 and 1600 are leap years, 1900 is not.
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  const int last = date.month == 2 && leap ? 29 : kDays[date.month - 1];
  // Rollover example: {2024, 2, 29} has last = 29, so it moves to {2024, 3, 1}. {2024, 12, 31}
  // falls through both checks to {2025, 1, 1}.
  if (date.day < last) return {date.year, date.month, date.day + 1};
  if (date.month < 12) return {date.year, date.month + 1, 1};
  return {date.year + 1, 1, 1};
}

// A readable pattern names day, month and year once each, joined by one repeated separator
// character. %D and %F stand for the US and ISO patterns, and %e or %- give width 1. Anything else
// yields the fallback.
TEST(ShortDateFormatTest, FromPatternReadsOrderWidthsAndSeparator) {
  const struct {
    const char* pattern;
    ShortDateFormat expected;
  } cases[] = {
      {"%m/%d/%y", kUs},
      {"%D", kUs},
      {"%d.%m.%Y", kGerman},
      {"%Y-%m-%d", kIso},
      {"%F", kIso},
      {"%d/%m/%Y", Format(Order::kDayMonthYear, '/', 2, 2, 4)},
      {"%d-%m-%y", Format(Order::kDayMonthYear, '-', 2, 2, 2)},
      {"%e/%m/%Y", Format(Order::kDayMonthYear, '/', 1, 2, 4)},
      {"%-d/%-m/%y", Format(Order::kDayMonthYear, '/', 1, 1, 2)},
      {"%-m/%-d/%y", Format(Order::kMonthDayYear, '/', 1, 1, 2)},
      {"%Y.%m.%d", Format(Order::kYearMonthDay, '.', 2, 2, 4)},
      // Era and alternative-digit modifiers name the same fields.
      {"%d/%m/%Ey", Format(Order::kDayMonthYear, '/', 2, 2, 2)},
      {"%Od-%Om-%Oy", Format(Order::kDayMonthYear, '-', 2, 2, 2)},
      // Literal text after the last field is not part of the short date.
      {"%d.%m.%Y.", kGerman},
      // No single separator character between three fields: year/month/day.
      {"%Y年%m月%d日", kChina},
      {"%d. %m. %y", kChina},
      {"%d/%m-%Y", kChina},
      {"%d%m%Y", kChina},
      {"%d %b, %Y", kChina},
      {"%A %d %b %Y", kChina},
      {"%d/%m", kChina},
      {"%d/%m/%Y/%d", kChina},
      {"%d/%d/%Y", kChina},
      {"%Y/%d/%m", kChina},
      {"%d1%m1%Y", kChina},
      {"%d/%m/%", kChina},
      {"", kChina},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortDateFormat::FromPattern(c.pattern), c.expected) << "pattern " << c.pattern;
  }
}

// TryFromPattern gives nullopt where FromPattern would substitute the fallback. A pattern that
// really parses to the fallback's fields still comes back as a value, so the two outcomes can be
// told apart.
TEST(ShortDateFormatTest, TryFromPatternRefusesWhatFromPatternReplaces) {
  const struct {
    const char* pattern;
    std::optional<ShortDateFormat> expected;
  } cases[] = {
      {"%m/%d/%y", kUs},
      {"%Y/%-m/%-d", kChina},  // the fallback's own pattern is a pattern like any
      {"%Y年%m月%d日", std::nullopt},
      {"%d/%m-%Y", std::nullopt},
      {"%Y/%d/%m", std::nullopt},
      {"%d/%m", std::nullopt},
      {"%H:%M", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortDateFormat::TryFromPattern(c.pattern), c.expected) << "pattern " << c.pattern;
  }
}

#ifndef _WIN32
// POSIX locales; the Windows user locale has its own test
// (short_date_win_test.cpp).
TEST(ShortDateFormatTest, FromSystemFollowsTheTimeLocale) {
  // "C" has the pattern %m/%d/%y; a locale that does not exist falls back
  // to "C" as well.
  for (const char* locale : {"C", "C.UTF-8", "xx_NOWHERE.nothing"}) {
    // The environment object is made inside the loop, so each locale's LC_ALL applies to its own
    // iteration only.
    testing_support::ScopedEnvironment environment;
    environment.Set("LC_ALL", locale);
    EXPECT_EQ(ShortDateFormat::FromSystem(), kUs) << "LC_ALL=" << locale;
  }
}
#endif

// 1900 counts as a common year here: 1900-03-01 is 2 + 31 + 28 = 61. Negative counts reach back to
// year 1, at -693593. Every case is checked in both directions.
TEST(DayCountTest, KnownDates) {
  const struct {
    CivilDate date;
    DayCount count;
  } cases[] = {
      {{1899, 12, 30}, 0},      {{1899, 12, 31}, 1},       {{1899, 12, 29}, -1},
      {{1900, 1, 1}, 2},        {{1900, 3, 1}, 61},        {{1905, 6, 19}, 1997},
      {{1970, 1, 1}, 25569},    {{2000, 2, 29}, 36585},    {{2000, 3, 1}, 36586},
      {{2026, 12, 16}, 46372},  {{9999, 12, 31}, 2958465}, {{1, 1, 1}, -693593},
      {{1600, 2, 29}, -109512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.date));
    EXPECT_EQ(DayCountOf(c.date), c.count);
    EXPECT_EQ(CivilDateOf(c.count), c.date);
  }
}

// Covers all 3,652,059 days from -693593 to 2958465 in both directions. ASSERT stops at the first
// mismatch, so one broken conversion gives one failure, not millions.
TEST(DayCountTest, EveryDayFromYearOneToYear9999FollowsTheCalendar) {
  CivilDate date{1, 1, 1};
  DayCount count = DayCountOf(date);
  ASSERT_EQ(count, -693593);
  const CivilDate last{9999, 12, 31};
  while (true) {
    ASSERT_EQ(CivilDateOf(count), date) << "day count " << count;
    if (date == last) break;
    date = NextDay(date);
    count += 1;
    ASSERT_EQ(DayCountOf(date), count) << testing::PrintToString(date);
  }
}

// CivilDateOf floors a fractional count. So -0.25 is the day before day zero, and -693593.5 lands
// one day before 0001-01-01, in year 0.
TEST(DayCountTest, CivilDateUsesTheWholeDay) {
  const struct {
    DayCount count;
    CivilDate date;
  } cases[] = {
      {0.75, {1899, 12, 30}},
      {-0.25, {1899, 12, 29}},
      {1997.999, {1905, 6, 19}},
      {-693593.5, {0, 12, 31}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CivilDateOf(c.count), c.date) << "day count " << c.count;
  }
}

TEST(DayCountTest, LocalTodayIsAMidnightOfTheCurrentLocalDate) {
  const DayCount today = LocalToday();
  // Casting to long long and back leaves the value unchanged only if it has no fractional part,
  // meaning LocalToday is a midnight.
  EXPECT_EQ(today, static_cast<double>(static_cast<long long>(today)));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  ASSERT_EQ(localtime_s(&local, &now), 0);
#else
  ASSERT_NE(localtime_r(&now, &local), nullptr);
#endif
  // std::tm counts years from 1900 and months from 0.
  const CivilDate expected{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  // The date may turn over between the two reads; then it is the next day.
  const CivilDate got = CivilDateOf(today);
  // If midnight passes after LocalToday but before std::time, the expected date is one day after
  // the one LocalToday gave.
  EXPECT_TRUE(got == expected || NextDay(got) == expected) << testing::PrintToString(got);
}

// Beyond the format's own order, three numbers whose first has four digits are also read as
// year/month/day. Yet "0012/05/10" still reads in US order as December 5, 2010. Digit runs that
// overflow an integer are refused, not wrapped, while leading zeros are ignored.
TEST(TextToDateTest, ReadsTextInTheFormatsOrder) {
  const CivilDate today{2026, 12, 16};
  const struct {
    ShortDateFormat format;
    const char* text;
    std::optional<CivilDate> expected;
  } cases[] = {
      // Every order with three numbers.
      {kUs, "12/25/2024", CivilDate{2024, 12, 25}},
      {kGerman, "25.12.2024", CivilDate{2024, 12, 25}},
      {kIso, "2024-12-25", CivilDate{2024, 12, 25}},
      {kChina, "2024/1/5", CivilDate{2024, 1, 5}},
      // Leading zeros and widths do not matter when reading.
      {kUs, "1/5/2024", CivilDate{2024, 1, 5}},
      {kGerman, "05.01.2024", CivilDate{2024, 1, 5}},
      {kGerman, "0005.001.02024", CivilDate{2024, 1, 5}},
      // Two numbers: the fields without the year, and today's year.
      {kUs, "3/4", CivilDate{2026, 3, 4}},
      {kGerman, "3.4", CivilDate{2026, 4, 3}},
      {kIso, "3-4", CivilDate{2026, 3, 4}},
      {kChina, "2/29", std::nullopt},  // 2026 is no leap year
      // Spaces before each number and each separator.
      {kUs, " 12 / 25 / 2024", CivilDate{2024, 12, 25}},
      {kGerman, "   1   .2.  2024", CivilDate{2024, 2, 1}},
      {kUs, " 3 /4", CivilDate{2026, 3, 4}},
      // Nothing may follow the last number, spaces included.
      {kUs, "12/25/2024 ", std::nullopt},
      {kUs, "12/25/2024x", std::nullopt},
      {kUs, "12/25/2024/", std::nullopt},
      {kUs, "12/25/", std::nullopt},
      {kUs, "12/25/2024/1", std::nullopt},
      {kUs, "3/4 ", std::nullopt},
      // The wrong separator, signs, other characters, too few numbers.
      {kUs, "12-25-2024", std::nullopt},
      {kGerman, "25/12/2024", std::nullopt},
      {kUs, "+12/25/2024", std::nullopt},
      {kUs, "12/-25/2024", std::nullopt},
      {kUs, "12/\t25/2024", std::nullopt},
      {kUs, "12", std::nullopt},
      {kUs, "", std::nullopt},
      {kUs, " ", std::nullopt},
      {kUs, "/", std::nullopt},
      {kUs, "//", std::nullopt},
      {kUs, "1//2024", std::nullopt},
      {kUs, "12 25 2024", std::nullopt},
      // Three numbers that the order does not read, the first of four
      // digits: year, month, day in any order, with the format's separator.
      {kUs, "2026/12/17", CivilDate{2026, 12, 17}},
      {kGerman, "2026.12.17", CivilDate{2026, 12, 17}},
      {kUs, " 2026 / 1 / 5", CivilDate{2026, 1, 5}},
      {kUs, "0012/05/10", CivilDate{2010, 12, 5}},  // a date of the order keeps its meaning
      {kUs, "2026/17/12", std::nullopt},
      {kUs, "2026/12", std::nullopt},
      {kUs, "20261/12/17", std::nullopt},
      {kGerman, "2026/12/17", std::nullopt},
      // Real dates only, years 1 to 9999.
      {kUs, "2/30/2024", std::nullopt},
      {kUs, "2/29/2024", CivilDate{2024, 2, 29}},
      {kUs, "2/29/2023", std::nullopt},
      {kUs, "2/29/1900", std::nullopt},
      {kUs, "2/29/2000", CivilDate{2000, 2, 29}},
      {kUs, "13/1/2024", std::nullopt},
      {kUs, "0/1/2024", std::nullopt},
      {kUs, "1/0/2024", std::nullopt},
      {kUs, "4/31/2024", std::nullopt},
      {kUs, "12/31/2024", CivilDate{2024, 12, 31}},
      {kUs, "1/1/0000", std::nullopt},
      {kUs, "1/1/000", std::nullopt},
      {kUs, "1/1/0001", CivilDate{1, 1, 1}},
      {kUs, "1/1/001", CivilDate{1, 1, 1}},
      {kUs, "12/31/9999", CivilDate{9999, 12, 31}},
      {kUs, "1/1/10000", std::nullopt},
      // Long digit runs do not wrap around into valid values.
      {kUs, "12/25/99999999999999999999999999999999", std::nullopt},
      {kUs, "4294967297/1/2024", std::nullopt},
      {kUs, "1/18446744073709551617/2024", std::nullopt},
      {kUs, "00000000000000000000000000000001/1/2024", CivilDate{2024, 1, 1}},
  };
  for (const auto& c : cases) {
    // Today is pinned at 2026-12-16, so every two-number text takes the year 2026.
    const DateSettings settings = PinnedDates(c.format, today);
    const std::optional<DayCount> got = TryTextToDate(c.text, settings);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value())
          << "'" << c.text << "' gave " << testing::PrintToString(CivilDateOf(got.value_or(0)));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << "'" << c.text << "'";
    EXPECT_EQ(*got, DayCountOf(*c.expected)) << "'" << c.text << "'";
  }
}

// A two-digit year lands in the hundred years starting fifty years before today's year: for 2026
// that is 1976..2075, so "76" is 1976 and "75" is 2075. For 2051 the span is 2001..2100, so "00"
// is 2100. Three or more digits are taken literally, so "076" is year 76. "7/4/" is July 4 in the
// US order.
TEST(TextToDateTest, ShortYearsFallInTheHundredYearsFromFiftyYearsBack) {
  const struct {
    CivilDate today;
    const char* year;
    int expected;
  } cases[] = {
      {{2026, 12, 16}, "76", 1976}, {{2026, 12, 16}, "75", 2075}, {{2026, 1, 1}, "00", 2000},
      {{2026, 12, 16}, "0", 2000},  {{2026, 12, 16}, "9", 2009},  {{2026, 12, 16}, "99", 1999},
      {{2026, 12, 16}, "50", 2050}, {{1999, 6, 1}, "49", 1949},   {{1999, 6, 1}, "48", 2048},
      {{1999, 6, 1}, "50", 1950},   {{2050, 6, 1}, "00", 2000},   {{2050, 6, 1}, "99", 2099},
      {{2051, 6, 1}, "00", 2100},   {{2026, 12, 16}, "076", 76},  {{2026, 12, 16}, "0076", 76},
  };
  for (const auto& c : cases) {
    const DateSettings settings = PinnedDates(kUs, c.today);
    const std::string text = std::string("7/4/") + c.year;
    const std::optional<DayCount> got = TryTextToDate(text, settings);
    ASSERT_TRUE(got.has_value()) << text << " today " << testing::PrintToString(c.today);
    EXPECT_EQ(CivilDateOf(*got), (CivilDate{c.expected, 7, 4}))
        << text << " today " << testing::PrintToString(c.today);
  }
}

// The year % 4 test suffices here because none of 1999, 2024 and 2026 is a century year. "29.2"
// reads only in 2024, while "1.3" reads in every year.
TEST(TextToDateTest, TwoNumbersTakeTheYearOfToday) {
  for (const int year : {1999, 2024, 2026}) {
    const DateSettings settings = PinnedDates(kGerman, {year, 6, 15});
    const std::optional<DayCount> got = TryTextToDate("29.2", settings);
    const bool leap = year % 4 == 0;
    ASSERT_EQ(got.has_value(), leap) << year;
    if (leap) {
      EXPECT_EQ(CivilDateOf(*got), (CivilDate{year, 2, 29}));
    }
    EXPECT_EQ(TryTextToDate("1.3", settings), DayCountOf({year, 3, 1})) << year;
  }
}

// A space separator accepts any run of one or more spaces between numbers. It still refuses
// trailing spaces and any other separator.
TEST(TextToDateTest, SpaceAsSeparatorNeedsAtLeastOneSpace) {
  const DateSettings settings =
      PinnedDates(Format(Order::kDayMonthYear, ' ', 2, 2, 4), {2026, 1, 1});
  EXPECT_EQ(TryTextToDate("1 2 2024", settings), DayCountOf({2024, 2, 1}));
  EXPECT_EQ(TryTextToDate("1   2  2024", settings), DayCountOf({2024, 2, 1}));
  EXPECT_EQ(TryTextToDate("1 2", settings), DayCountOf({2026, 2, 1}));
  EXPECT_FALSE(TryTextToDate("1 2 2024 ", settings).has_value());
  EXPECT_FALSE(TryTextToDate("1/2/2024", settings).has_value());
}

// Narrow widths drop leading zeros, and a year width of 2 keeps the last two digits, so 1905
// becomes "05". A year width of 4 pads 987 to "0987".
TEST(DateToTextTest, WritesFieldsInOrderWithWidthsAndSeparator) {
  const struct {
    ShortDateFormat format;
    CivilDate date;
    const char* expected;
  } cases[] = {
      {kUs, {2024, 1, 5}, "01/05/24"},
      {kUs, {2000, 12, 31}, "12/31/00"},
      {kUs, {1905, 6, 19}, "06/19/05"},
      {kGerman, {2024, 1, 5}, "05.01.2024"},
      {kGerman, {1, 1, 1}, "01.01.0001"},
      {kGerman, {987, 10, 11}, "11.10.0987"},
      {kIso, {2024, 1, 5}, "2024-01-05"},
      {kIso, {9999, 12, 31}, "9999-12-31"},
      {kChina, {2024, 1, 5}, "2024/1/5"},
      {kChina, {2024, 11, 25}, "2024/11/25"},
      {Format(Order::kDayMonthYear, '/', 1, 2, 4), {2024, 1, 5}, "5/01/2024"},
      {Format(Order::kMonthDayYear, '-', 2, 1, 2), {2009, 3, 7}, "3-07-09"},
      {Format(Order::kYearMonthDay, '.', 2, 2, 2), {1999, 3, 7}, "99.03.07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateToText(DayCountOf(c.date), c.format), c.expected)
        << testing::PrintToString(c.date) << " in " << testing::PrintToString(c.format);
  }
  // A time of day does not move the date.
  EXPECT_EQ(DateToText(DayCountOf({2024, 1, 5}) + 0.99, kIso), "2024-01-05");
}

// Each format writes every day in its span, and the text must read back to the same count. The
// two-digit spans stay inside the 1976..2075 window, including the 1999-to-2000 crossing in the
// last case.
TEST(DateToTextTest, TextReadsBackToTheSameDay) {
  // Four-digit years read back for every date; two-digit years for dates
  // inside the window around today (1976..2075).
  const DateSettings today_2026 = PinnedDates(kUs, {2026, 12, 16});
  const struct {
    ShortDateFormat format;
    CivilDate from;
    CivilDate to;
  } cases[] = {
      {kGerman, {1, 1, 1}, {1, 3, 1}},
      {kIso, {1899, 12, 1}, {1900, 3, 31}},
      {kChina, {2024, 1, 1}, {2025, 1, 1}},
      {kGerman, {9999, 11, 1}, {9999, 12, 31}},
      {kUs, {1976, 1, 1}, {1976, 2, 1}},
      {kUs, {2075, 12, 1}, {2075, 12, 31}},
      {Format(Order::kDayMonthYear, '-', 1, 1, 2), {1999, 12, 1}, {2000, 3, 1}},
  };
  for (const auto& c : cases) {
    // The copy keeps today as 2026-12-16 and swaps in only the case's format, so reading and
    // writing use the same format.
    DateSettings settings = today_2026;
    settings.format = c.format;
    // The loop ends only at the break, so each case's to date must be reachable from from by
    // NextDay.
    for (CivilDate date = c.from;; date = NextDay(date)) {
      const DayCount count = DayCountOf(date);
      const std::string text = DateToText(count, c.format);
      ASSERT_EQ(TryTextToDate(text, settings), count) << "'" << text << "'";
      if (date == c.to) break;
    }
  }
}

}  // namespace
}  // namespace update
