#include "update/file_name_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::CodePage;

// Where a Name lands, read in each code page. In code page 936 "乗" is
// 81 5C and "孿" 8C 5C: the byte of "\" that ends them is no separator
// there, while a byte-by-byte reader (UTF-8 and the single-byte code pages
// hold no such byte inside a character) splits at it.
TEST(FileNameRule, SeparatorsAreCharactersOfTheNamesCodePage) {
  const std::optional<std::string> refused;
  const struct {
    std::string name;
    std::optional<std::string> in_936;
    std::optional<std::string> byte_by_byte;
  } cases[] = {
      {"kelvane.dll", "kelvane.dll", "kelvane.dll"},
      {"data\\rates.csv", "data/rates.csv", "data/rates.csv"},
      {"data/rates.csv", "data/rates.csv", "data/rates.csv"},
      {"\x81\x5C.dll", "\x81\x5C.dll", "\x81/.dll"},
      {"sub\\\x8C\x5C\xC9\xFA.txt", "sub/\x8C\x5C\xC9\xFA.txt", "sub/\x8C/\xC9\xFA.txt"},
      // A character whose second byte is "\" right before a separator.
      {"\x81\x5C\\x", "\x81\x5C/x", "\x81//x"},
      // Two lead-range bytes pair up: the 5C after them is a separator.
      {"\xC9\xFA\\x", "\xC9\xFA/x", "\xC9\xFA/x"},
      // A lead byte at the end stands alone.
      {"x\x81", "x\x81", "x\x81"},
      // The second byte of a character never hides a ".." part: the part
      // is "\x81\\..", a name of its own, in code page 936.
      {"\x81\\..", "\x81\\..", refused},
      {"\\x", refused, refused},
      {"/x", refused, refused},
      {"a/../x", refused, refused},
      {"a:b", refused, refused},
      {"\x81\x5C:b", refused, refused},
      // "/", ":" and "." are never the second byte of a character: after a
      // lead byte they still separate, refuse and make a ".." part.
      {"\x81/../x", refused, refused},
      {"\x81:b", refused, refused},
      {"\x81/x", "\x81/x", "\x81/x"},
      {"", refused, refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::TargetPath(c.name, CodePage::k936), c.in_936) << c.name;
    EXPECT_EQ(update::TargetPath(c.name, CodePage::kSingleByte), c.byte_by_byte) << c.name;
  }
}

}  // namespace
