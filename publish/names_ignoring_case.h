#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/code_page_text.h"

namespace publish {

// Section names and record keys as the updater's profile code compares them
// in the clients' code page: single-byte capitals count as their small
// letters; in code page 936 the second byte of a character never folds.
struct HashIgnoringCase {
  platform::CodePage code_page = platform::CodePage::kSingleByte;
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(platform::HashIgnoringCase(text, 0, code_page));
  }
};
struct EqualIgnoringCase {
  platform::CodePage code_page = platform::CodePage::kSingleByte;
  bool operator()(std::string_view a, std::string_view b) const {
    return platform::EqualsIgnoringCase(a, b, code_page);
  }
};

using NameSetIgnoringCase = std::unordered_set<std::string, HashIgnoringCase, EqualIgnoringCase>;
template <typename Value>
using NameMapIgnoringCase =
    std::unordered_map<std::string, Value, HashIgnoringCase, EqualIgnoringCase>;

// An empty set or map that compares names in `code_page`.
template <typename Names>
Names NamesIgnoringCaseIn(platform::CodePage code_page) {
  return Names(0, HashIgnoringCase{code_page}, EqualIgnoringCase{code_page});
}

}  // namespace publish
