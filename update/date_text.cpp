#include <cstdint>
#include <optional>
#include <string>

#include "update/dates.h"

namespace update {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One number of date text: its value (saturated far above any valid field)
// and how many digits it was written with.
struct Number {
  std::int64_t value = 0;
  std::size_t digits = 0;
};

constexpr std::int64_t kSaturation = 1'000'000;

void AppendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  if (value < 0) out += '-';
  out += digits;
}

// The date that three numbers name as year, month and day, or nullopt.
std::optional<DayCount> ValidDate(std::int64_t full_year, std::int64_t month, std::int64_t day) {
  if (full_year < 1 || full_year > 9999) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > DaysInMonth(full_year, month)) return std::nullopt;
  return DayCountOf({static_cast<int>(full_year), static_cast<int>(month), static_cast<int>(day)});
}

}  // namespace

std::optional<DayCount> TryTextToDate(std::string_view text, const DateSettings& settings) {
  const ShortDateFormat& format = settings.format;
  std::size_t pos = 0;
  auto skip_spaces = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    return pos - start;
  };

  Number numbers[3];
  std::size_t count = 0;
  while (count < 3) {
    if (count > 0) {
      // A separator, or else the numbers end here: spaces that are not
      // followed by a separator are trailing text.
      const std::size_t number_end = pos;
      const std::size_t spaces = skip_spaces();
      if (format.separator == ' ' ? spaces == 0
                                  : pos >= text.size() || text[pos] != format.separator) {
        pos = number_end;
        break;
      }
      if (format.separator != ' ') ++pos;
    }
    skip_spaces();
    Number number;
    while (pos < text.size() && IsDigit(text[pos])) {
      number.value = number.value * 10 + (text[pos] - '0');
      if (number.value > kSaturation) number.value = kSaturation;
      ++number.digits;
      ++pos;
    }
    if (number.digits == 0) return std::nullopt;
    numbers[count++] = number;
  }
  if (count < 2 || pos != text.size()) return std::nullopt;

  const std::int64_t today_year = CivilDateOf(settings.today()).year;
  Number day, month, year;
  bool year_given = count == 3;
  switch (format.order) {
    case ShortDateFormat::Order::kMonthDayYear:
      month = numbers[0];
      day = numbers[1];
      year = numbers[2];
      break;
    case ShortDateFormat::Order::kDayMonthYear:
      day = numbers[0];
      month = numbers[1];
      year = numbers[2];
      break;
    case ShortDateFormat::Order::kYearMonthDay:
      if (year_given) {
        year = numbers[0];
        month = numbers[1];
        day = numbers[2];
      } else {
        month = numbers[0];
        day = numbers[1];
      }
      break;
  }

  std::int64_t full_year = today_year;
  if (year_given) {
    full_year = year.value;
    if (year.digits <= 2) {
      // The hundred years that begin fifty years before today's year.
      const std::int64_t first = today_year - 50;
      std::int64_t century = first - (first % 100 + 100) % 100;
      full_year = century + year.value;
      if (full_year < first) full_year += 100;
    }
  }
  const std::optional<DayCount> date = ValidDate(full_year, month.value, day.value);
  // Three numbers of which the first has four digits, which the locale's
  // order does not read, are year, month and day, as manifests written for
  // another locale (the publisher's default, 2026/12/17) date them. Only
  // text that is no date otherwise is read so: "0012/05/10", a date of the
  // month-first order, keeps its meaning there.
  if (!date && year_given && numbers[0].digits == 4) {
    return ValidDate(numbers[0].value, numbers[1].value, numbers[2].value);
  }
  return date;
}

std::string DateToText(DayCount day_count, const ShortDateFormat& format) {
  const CivilDate date = CivilDateOf(day_count);
  const int year = format.year_width == 4 ? date.year : (date.year % 100 + 100) % 100;
  const int year_width = format.year_width == 4 ? 4 : 2;
  std::string out;
  auto field = [&](int value, int width) { AppendNumber(out, value, width); };
  auto separator = [&] { out += format.separator; };
  switch (format.order) {
    case ShortDateFormat::Order::kMonthDayYear:
      field(date.month, format.month_width);
      separator();
      field(date.day, format.day_width);
      separator();
      field(year, year_width);
      break;
    case ShortDateFormat::Order::kDayMonthYear:
      field(date.day, format.day_width);
      separator();
      field(date.month, format.month_width);
      separator();
      field(year, year_width);
      break;
    case ShortDateFormat::Order::kYearMonthDay:
      field(year, year_width);
      separator();
      field(date.month, format.month_width);
      separator();
      field(date.day, format.day_width);
      break;
  }
  return out;
}

}  // namespace update
