#include "publish/date_format_option.h"

namespace publish {

std::optional<update::ShortDateFormat> ParseDateFormatOption(std::string_view text) {
  // A client takes its format from its locale's date pattern: zh_CN's names
  // year, month and day with Chinese characters between them, which the
  // updater reads as year/month/day with "/" and the day and month without
  // leading zeros; en_US's is "%m/%d/%Y".
  if (text == "zh_CN") return update::ShortDateFormat::FromPattern("%Y/%-m/%-d");
  if (text == "en_US") return update::ShortDateFormat::FromPattern("%m/%d/%Y");
  return update::ShortDateFormat::TryFromPattern(text);
}

std::string DateFormatPattern(const update::ShortDateFormat& format) {
  const std::string day = format.day_width == 1 ? "%-d" : "%d";
  const std::string month = format.month_width == 1 ? "%-m" : "%m";
  const std::string year = format.year_width == 4 ? "%Y" : "%y";
  const std::string separator(1, format.separator);
  switch (format.order) {
    case update::ShortDateFormat::Order::kMonthDayYear:
      return month + separator + day + separator + year;
    case update::ShortDateFormat::Order::kDayMonthYear:
      return day + separator + month + separator + year;
    case update::ShortDateFormat::Order::kYearMonthDay:
      break;
  }
  return year + separator + month + separator + day;
}

}  // namespace publish
