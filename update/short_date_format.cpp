#include <optional>
#include <string>

#include "platform/local_time.h"
#include "update/dates.h"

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

ShortDateFormat ShortDateFormat::FromSystem() { return FromPattern(platform::ShortDatePattern()); }

}  // namespace update
