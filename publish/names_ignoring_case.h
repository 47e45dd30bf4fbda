#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/code_page_text.h"

namespace publish {

// The code page in which the updater's clients read the manifest and keep
// their record: their systems' UTF-8, where every byte stands for itself as
// far as the profile rules go. The tool publishes only names in UTF-8.
inline constexpr platform::CodePage kClientCodePage = platform::CodePage::kSingleByte;

// Section names and record keys as the updater's profile code compares them:
// single-byte capitals count as their small letters.
struct HashIgnoringCase {
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(platform::HashIgnoringCase(text, 0, kClientCodePage));
  }
};
struct EqualIgnoringCase {
  bool operator()(std::string_view a, std::string_view b) const {
    return platform::EqualsIgnoringCase(a, b, kClientCodePage);
  }
};

using NameSetIgnoringCase = std::unordered_set<std::string, HashIgnoringCase, EqualIgnoringCase>;
template <typename Value>
using NameMapIgnoringCase =
    std::unordered_map<std::string, Value, HashIgnoringCase, EqualIgnoringCase>;

}  // namespace publish
