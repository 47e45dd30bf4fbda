#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/dates.h"

namespace publish {

// The clients' short date format as --date-format names it: "zh_CN" (the
// default: year/month/day with "/", as a zh_CN client reads and writes it),
// "en_US" (month/day/year), or an strftime pattern of a day, a month and a
// year with one separator character between them ("%d.%m.%Y"). nullopt for a
// pattern the updater could not take as a short date.
std::optional<update::ShortDateFormat> ParseDateFormatOption(std::string_view text);

inline constexpr std::string_view kDefaultDateFormat = "zh_CN";

// An strftime pattern that ParseDateFormatOption reads back as `format`,
// e.g. "%Y/%-m/%-d" for zh_CN's.
std::string DateFormatPattern(const update::ShortDateFormat& format);

}  // namespace publish
