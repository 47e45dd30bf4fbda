#pragma once

#include <cstdint>

namespace update {

// Dates are day counts: days since 30 December 1899, midnights whole.
using DayCount = double;

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

DayCount DayCountOf(CivilDate date);
CivilDate CivilDateOf(DayCount day_count);

// How many days month (1 to 12) of year has.
int DaysInMonth(std::int64_t year, std::int64_t month);

// The local date today at midnight, as a day count.
DayCount LocalToday();

}  // namespace update
