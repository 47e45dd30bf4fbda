#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/calendar.h"

namespace update {

// What the update record holds for a file it has never seen: day 1997,
// 19 June 1905. It only has to lie before any release, so that a file the
// record does not know is listed; the exact day is kept as the updater has
// always had it, as it decides whether a file dated on or before it is listed.
inline constexpr DayCount kRecordDefaultDate = 1997;

// The locale's short date: the order of the fields, their separator and the
// widths used when writing (1 = no leading zero, 2 = two digits; the year
// 2 or 4).
struct ShortDateFormat {
  enum class Order { kMonthDayYear, kDayMonthYear, kYearMonthDay };
  Order order = Order::kMonthDayYear;
  char separator = '/';
  int day_width = 2;
  int month_width = 2;
  int year_width = 2;

  // From an strftime date pattern such as "%m/%d/%y" or "%d.%m.%Y" (%D and
  // %F included; %e and %-d write the day without a leading zero, %-m the
  // month). A pattern without one separator character between its three
  // fields gives year/month/day with "/", a four-digit year and day and month
  // without leading zeros.
  static ShortDateFormat FromPattern(std::string_view pattern);
  // The same, but nullopt where FromPattern falls back: for a pattern a
  // person typed, which is better refused than silently replaced.
  static std::optional<ShortDateFormat> TryFromPattern(std::string_view pattern);
  // From the user's short date pattern (platform::ShortDatePattern()).
  static ShortDateFormat FromSystem();

  friend bool operator==(const ShortDateFormat&, const ShortDateFormat&) = default;
};

// The settings every date conversion runs with. Tests pin both.
struct DateSettings {
  ShortDateFormat format;
  std::function<DayCount()> today = LocalToday;
};

// Text to day count: two or three numbers in the format's order with its
// separator between them, spaces allowed before each number and separator; a
// year of one or two digits falls in the hundred years that begin fifty years
// before today's year; two numbers take today's year. Anything else, or no
// real date between the years 1 and 9999, is invalid: nullopt. Three
// numbers that this does not read, the first of them of four digits, are
// read as year, month and day whatever the format's order.
std::optional<DayCount> TryTextToDate(std::string_view text, const DateSettings& settings);

// Day count to text in the short date format.
std::string DateToText(DayCount day_count, const ShortDateFormat& format);

}  // namespace update
