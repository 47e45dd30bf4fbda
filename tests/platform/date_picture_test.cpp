#include "platform/date_picture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Literal text as bytes, for pictures of ASCII and "年月日" (in UTF-8 here;
// on Windows the ANSI code page's bytes).
std::string Bytes(std::u16string_view literal) {
  std::string out;
  for (const char16_t c : literal) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == u'年') {
      out += "年";
    } else if (c == u'月') {
      out += "月";
    } else if (c == u'日') {
      out += "日";
    } else {
      throw std::invalid_argument("no bytes for this character");
    }
  }
  return out;
}

TEST(PatternFromDatePicture, SpellsTheLocalesPicturesInStrftimeSyntax) {
  const struct {
    std::u16string_view picture;
    std::string pattern;
    const char* why;
  } cases[] = {
      {u"yyyy/M/d", "%Y/%-m/%-d", "zh-CN"},
      {u"M/d/yyyy", "%-m/%-d/%Y", "en-US"},
      {u"dd.MM.yyyy", "%d.%m.%Y", "de-DE"},
      {u"dd/MM/yy", "%d/%m/%y", "a two-digit year"},
      {u"d/M/y", "%-d/%-m/%-y", "a year without a leading zero"},
      {u"yyyyy-MM-dd", "%Y-%m-%d", "five y are the full year too"},
      {u"yyyy'年'M'月'd'日'", "%Y年%-m月%-d日", "quoted literal text"},
      {u"yyyy年M月d日", "%Y年%-m月%-d日", "unquoted literal text"},
      {u"d 'de' MMMM 'de' yyyy", "%-d de %B de %Y", "month names and quoted letters"},
      {u"ddd, MMM d", "%a, %b %-d", "short names"},
      {u"dddd", "%A", "the weekday"},
      {u"'It''s' d", "It's %-d", "a quote inside quotes"},
      {u"d '%' M", "%-d %% %-m", "a percent sign"},
      {u"gg yy/M/d", "%EC %y/%-m/%-d", "an era"},
      {u"'open", "open", "a quote left open ends at the end"},
      {u"", "", "nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::PatternFromDatePicture(c.picture, Bytes), c.pattern) << c.why;
  }
}

TEST(PatternFromDatePicture, WhatTheCodePageCannotHoldThrows) {
  EXPECT_THROW(platform::PatternFromDatePicture(u"d\u0915M", Bytes), std::invalid_argument);
}

}  // namespace
