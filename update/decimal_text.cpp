#include "update/decimal_text.h"

#include <algorithm>
#include <charconv>

namespace update {

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // from_chars alone would take a leading "-".
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace update
