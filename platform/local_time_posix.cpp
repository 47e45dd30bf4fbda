/*
 * Gives today's date from the local clock through localtime_r, or the UTC date from std::chrono
 * when no local time can be had, and the short date pattern as nl_langinfo's D_FMT gives it.
 */
#include "platform/local_time.h"

#include <langinfo.h>

#include <chrono>
#include <clocale>
#include <ctime>

namespace platform {

LocalDate Today() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) {
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
  const std::chrono::year_month_day utc{std::chrono::floor<std::chrono::days>(now)};
  return {static_cast<int>(utc.year()), static_cast<int>(static_cast<unsigned>(utc.month())),
          static_cast<int>(static_cast<unsigned>(utc.day()))};
}

std::string ShortDatePattern() {
  // setlocale is process-wide, so this changes LC_TIME for every later call in the process.
  if (std::setlocale(LC_TIME, "") == nullptr) std::setlocale(LC_TIME, "C");
  const char* pattern = nl_langinfo(D_FMT);
  return pattern != nullptr ? pattern : "";
}

}  // namespace platform
