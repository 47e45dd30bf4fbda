#pragma once

#include <string>

namespace platform {

// A date of the calendar, as the user's clock and time zone give it.
struct LocalDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// Today in the system's time zone; where the system cannot tell the local
// time, today in UTC.
LocalDate Today();

// The user's short date pattern in strftime's syntax, such as "%d.%m.%Y" (on
// POSIX systems the D_FMT of the LC_TIME locale the environment names, or of
// the C locale when that one is not installed; on Windows the user's short
// date picture, LOCALE_SSHORTDATE, through PatternFromDatePicture, its
// literal text in the ANSI code page). Empty when the system has none.
std::string ShortDatePattern();

}  // namespace platform
