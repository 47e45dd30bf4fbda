#include "update/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One case per class of character that could spoof a line, and the text
// that must pass untouched.
TEST(PrintableText, EscapesEveryControlFormatAndBidirectionalCharacter) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain ASCII, backslashes included", "data\\rates.csv 1.2 KB", "data\\rates.csv 1.2 KB"},
      {"Chinese", "账本.dll", "账本.dll"},
      {"an emoji", "a b \U0001F600", "a b \U0001F600"},
      {"C0: escape sequence", "\x1b[2Jclear", "\\x1B[2Jclear"},
      {"C0: line breaks and a tab", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"C0: NUL and BEL", std::string("a\0b\a", 4), "a\\x00b\\x07"},
      {"DEL", "del\x7f", "del\\x7F"},
      {"C1: the 8-bit CSI in UTF-8", "c1 \u009B31m", "c1 \\u{009B}31m"},
      {"C1: next line", "a\u0085b", "a\\u{0085}b"},
      {"zero-width space and joiners", "a\u200Bb\u200Cc\u200Dd", "a\\u{200B}b\\u{200C}c\\u{200D}d"},
      {"left-to-right and right-to-left marks", "\u200E\u200F", "\\u{200E}\\u{200F}"},
      {"embeddings and overrides", "x\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee",
       "x\\u{202A}a\\u{202B}b\\u{202C}c\\u{202D}d\\u{202E}e"},
      {"right-to-left override spoofing an extension", "invoice\u202Efdp.exe",
       "invoice\\u{202E}fdp.exe"},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}"},
      {"Arabic letter mark", "\u061C", "\\u{061C}"},
      {"line and paragraph separators", "a\u2028b\u2029", "a\\u{2028}b\\u{2029}"},
      {"byte order mark and word joiner", "\uFEFFa\u2060", "\\u{FEFF}a\\u{2060}"},
      {"tag characters", "\U000E0001\U000E0041", "\\u{E0001}\\u{E0041}"},
      {"blank-looking: the Hangul filler and the ideographic space", "\u3164.dll a\u3000b",
       "\\u{3164}.dll a\\u{3000}b"},
      {"blank-looking: the no-break, thin and narrow spaces", "a\u00A0b\u2009c\u202Fd",
       "a\\u{00A0}b\\u{2009}c\\u{202F}d"},
      {"blank-looking: the other Hangul fillers and the blank Braille pattern",
       "\u115F\u1160\uFFA0\u2800", "\\u{115F}\\u{1160}\\u{FFA0}\\u{2800}"},
      {"invisible: a variation selector and the grapheme joiner", "a\uFE0Fb\u034F",
       "a\\u{FE0F}b\\u{034F}"},
      {"invalid: a raw C1 byte (Latin-1 CSI)",
       "a\x9b"
       "31m",
       "a\\x9B31m"},
      {"invalid: a stray continuation byte", "\x80x", "\\x80x"},
      {"invalid: a sequence cut short", "ab\xe2\x80", "ab\\xE2\\x80"},
      {"invalid: a cut sequence before ASCII", "\xe2\x80z", "\\xE2\\x80z"},
      {"invalid: overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"invalid: a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"invalid: past U+10FFFF", "\xf4\x90\x80\x80\xf5", "\\xF4\\x90\\x80\\x80\\xF5"},
      {"invalid: the GBK bytes of 账", "\xd5\xcb.dll", "\\xD5\\xCB.dll"},
  };
  for (const auto& c : cases) {
    const std::string shown = update::PrintableText(c.text);
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_EQ(update::PrintableText(shown), shown) << c.what << ": printable text stays as it is";
  }
}

}  // namespace
