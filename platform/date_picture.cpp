#include "platform/date_picture.h"

namespace platform {
namespace {

// The conversion of a run of `count` of the picture letter `letter`.
std::string_view Field(char16_t letter, std::size_t count) {
  switch (letter) {
    case u'd':
      return count == 1 ? "%-d" : count == 2 ? "%d" : count == 3 ? "%a" : "%A";
    case u'M':
      return count == 1 ? "%-m" : count == 2 ? "%m" : count == 3 ? "%b" : "%B";
    case u'y':
      return count == 1 ? "%-y" : count == 2 ? "%y" : "%Y";
    default:  // g
      return "%EC";
  }
}

}  // namespace

std::string PatternFromDatePicture(std::u16string_view picture,
                                   const std::function<std::string(std::u16string_view)>& bytes) {
  std::string pattern;
  std::u16string literal;
  const auto flush = [&] {
    for (const char c : bytes(literal)) {
      pattern += c;
      if (c == '%') pattern += '%';
    }
    literal.clear();
  };
  for (std::size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      // Quoted text up to the next lone quote; '' inside is one quote.
      for (++i; i < picture.size(); ++i) {
        if (picture[i] != u'\'') {
          literal += picture[i];
        } else if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
          literal += u'\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      continue;
    }
    if (c == u'd' || c == u'M' || c == u'y' || c == u'g') {
      std::size_t count = 0;
      while (i < picture.size() && picture[i] == c) ++count, ++i;
      flush();
      pattern += Field(c, count);
      continue;
    }
    literal += c;
    ++i;
  }
  flush();
  return pattern;
}

}  // namespace platform
