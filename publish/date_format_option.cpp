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

}  // namespace publish
