#include "update/dates.h"

#include <langinfo.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

namespace update {

namespace {

enum class Field { kDay, kMonth, kYear };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct PatternField {
  Field field;
  int width;
};

// What a pattern looks like once %D and %F are spelled out: its three date
// fields and the literal text between them.
struct ParsedPattern {
  PatternField fields[3];
  std::string gaps[2];
};

std::string ExpandShorthands(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      if (next == 'D') {
        out += "%m/%d/%y";
        ++i;
        continue;
      }
      if (next == 'F') {
        out += "%Y-%m-%d";
        ++i;
        continue;
      }
      // Keep "%%" together so that its second "%" does not start a field.
      out += pattern[i];
      out += next;
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// Reads the pattern's fields. Literal text before the first and after the
// last field is ignored; it cannot be read back by the text-to-date rule
// anyway. Any conversion other than a day, month or year field, or a field
// named twice, makes the pattern unusable.
std::optional<ParsedPattern> ParsePattern(std::string_view raw) {
  const std::string pattern = ExpandShorthands(raw);
  ParsedPattern parsed{};
  int count = 0;
  std::string literal;
  bool seen[3] = {false, false, false};
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%') {
      literal += c;
      continue;
    }
    ++i;
    bool unpadded = false;
    bool zero_padded = false;
    while (i < pattern.size() && (pattern[i] == '-' || pattern[i] == '_' || pattern[i] == '0' ||
                                  pattern[i] == '^' || pattern[i] == '#')) {
      if (pattern[i] == '-' || pattern[i] == '_') unpadded = true;
      if (pattern[i] == '0') zero_padded = true;
      ++i;
    }
    while (i < pattern.size() && IsDigit(pattern[i])) ++i;  // a field width
    if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O')) ++i;
    if (i >= pattern.size()) return std::nullopt;
    const char conversion = pattern[i];
    if (conversion == '%') {
      literal += '%';
      continue;
    }
    PatternField field{};
    switch (conversion) {
      case 'd':
        field = {Field::kDay, unpadded ? 1 : 2};
        break;
      case 'e':
        field = {Field::kDay, zero_padded ? 2 : 1};
        break;
      case 'm':
        field = {Field::kMonth, unpadded ? 1 : 2};
        break;
      case 'y':
        field = {Field::kYear, 2};
        break;
      case 'Y':
        field = {Field::kYear, 4};
        break;
      default:
        return std::nullopt;
    }
    if (count == 3 || seen[static_cast<int>(field.field)]) return std::nullopt;
    seen[static_cast<int>(field.field)] = true;
    if (count > 0) parsed.gaps[count - 1] = literal;
    literal.clear();
    parsed.fields[count++] = field;
  }
  if (count != 3) return std::nullopt;
  return parsed;
}

ShortDateFormat FallbackFormat() {
  ShortDateFormat format;
  format.order = ShortDateFormat::Order::kYearMonthDay;
  format.separator = '/';
  format.year_width = 4;
  format.month_width = 1;
  format.day_width = 1;
  return format;
}

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(std::int64_t year, std::int64_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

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

}  // namespace

ShortDateFormat ShortDateFormat::FromPattern(std::string_view pattern) {
  return TryFromPattern(pattern).value_or(FallbackFormat());
}

std::optional<ShortDateFormat> ShortDateFormat::TryFromPattern(std::string_view pattern) {
  const std::optional<ParsedPattern> parsed = ParsePattern(pattern);
  if (!parsed || parsed->gaps[0].size() != 1 || parsed->gaps[0] != parsed->gaps[1] ||
      IsDigit(parsed->gaps[0][0])) {
    return std::nullopt;
  }
  ShortDateFormat format;
  format.separator = parsed->gaps[0][0];
  const Field first = parsed->fields[0].field;
  const Field second = parsed->fields[1].field;
  if (first == Field::kMonth && second == Field::kDay) {
    format.order = Order::kMonthDayYear;
  } else if (first == Field::kDay && second == Field::kMonth) {
    format.order = Order::kDayMonthYear;
  } else if (first == Field::kYear && second == Field::kMonth) {
    format.order = Order::kYearMonthDay;
  } else {
    // Year, day, month and the orders with the year in the middle are no
    // short dates this program reads.
    return std::nullopt;
  }
  for (const PatternField& field : parsed->fields) {
    switch (field.field) {
      case Field::kDay:
        format.day_width = field.width;
        break;
      case Field::kMonth:
        format.month_width = field.width;
        break;
      case Field::kYear:
        format.year_width = field.width;
        break;
    }
  }
  return format;
}

ShortDateFormat ShortDateFormat::FromSystem() {
  if (std::setlocale(LC_TIME, "") == nullptr) std::setlocale(LC_TIME, "C");
  const char* pattern = nl_langinfo(D_FMT);
  return FromPattern(pattern != nullptr ? pattern : "");
}

DayCount DayCountOf(CivilDate date) {
  return static_cast<DayCount>(DaysFromCivil(date.year, date.month, date.day) + kUnixEpochDayCount);
}

CivilDate CivilDateOf(DayCount day_count) {
  return CivilFromDays(WholeDay(day_count) - kUnixEpochDayCount);
}

DayCount LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    return std::floor(static_cast<double>(now) / 86400.0) + kUnixEpochDayCount;
  }
  return DayCountOf({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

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
  if (full_year < 1 || full_year > 9999) return std::nullopt;
  if (month.value < 1 || month.value > 12) return std::nullopt;
  if (day.value < 1 || day.value > DaysInMonth(full_year, month.value)) return std::nullopt;
  return DayCountOf(
      {static_cast<int>(full_year), static_cast<int>(month.value), static_cast<int>(day.value)});
}

DayCount TextToDate(std::string_view text, const DateSettings& settings) {
  const std::optional<DayCount> date = TryTextToDate(text, settings);
  if (!date) throw ConvertError("'" + std::string(text) + "' is not a valid date");
  return *date;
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
