#pragma once

#include <cstddef>
#include <string_view>

namespace testing_support {

// Whether `after` is `before` with at most one stretch inside one line
// replaced: the bytes that `before` loses hold no line end. A profile write
// must change no more than that besides the lines it adds. Header-only, so
// the fuzz targets, which link no test support, use it as well.
inline bool ChangesOneLineAtMost(std::string_view before, std::string_view after) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::string_view lost = before.substr(prefix, before.size() - prefix - suffix);
  return lost.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace testing_support
