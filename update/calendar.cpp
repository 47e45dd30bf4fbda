#include "update/calendar.h"

#include <cmath>
#include <cstdint>

#include "platform/local_time.h"

namespace update {
namespace {

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Day count of 1 January 1970, the epoch of the civil-date arithmetic below.
constexpr std::int64_t kUnixEpochDayCount = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years).
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// The whole day of a day count, kept within a range whose dates fit an int
// year; NaN counts as day 0.
std::int64_t WholeDay(DayCount day_count) {
  constexpr double kLimit = 1e9;
  if (std::isnan(day_count)) return 0;
  const double whole = std::floor(day_count);
  if (whole > kLimit) return static_cast<std::int64_t>(kLimit);
  if (whole < -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(whole);
}

}  // namespace

int DaysInMonth(std::int64_t year, std::int64_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

DayCount DayCountOf(CivilDate date) {
  return static_cast<DayCount>(DaysFromCivil(date.year, date.month, date.day) + kUnixEpochDayCount);
}

CivilDate CivilDateOf(DayCount day_count) {
  return CivilFromDays(WholeDay(day_count) - kUnixEpochDayCount);
}

DayCount LocalToday() {
  const platform::LocalDate today = platform::Today();
  return DayCountOf({today.year, today.month, today.day});
}

}  // namespace update
