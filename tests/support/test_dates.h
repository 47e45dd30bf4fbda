#pragma once

#include "update/dates.h"

namespace testing_support {

// Date settings with a fixed format and a fixed today, so that what a test
// reads and writes does not depend on the machine's locale or clock.
inline update::DateSettings PinnedDates(const update::ShortDateFormat& format,
                                        update::CivilDate today) {
  update::DateSettings settings;
  settings.format = format;
  const update::DayCount today_count = update::DayCountOf(today);
  settings.today = [today_count] { return today_count; };
  return settings;
}

}  // namespace testing_support
