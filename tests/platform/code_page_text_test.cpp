/*
 * Tests the code-page-aware text helpers: case-insensitive equality and hashing, and searches for
 * single characters. In code page 936 a lead byte pairs with the byte after it, while in
 * single-byte text every byte stands alone. The equality cases are placed at many offsets and
 * checked in both argument orders. The search cases pin the exact index returned, or npos for a
 * miss.
 */
#include "platform/code_page_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Shorthand so that the expected positions in the tables can name a miss.
constexpr auto npos = std::string_view::npos;
using platform::CodePage;

// "\x81" opens a double-byte character in code page 936, and so does every
// byte up to "\xfe"; "\x80" and "\xff" are characters of their own.
TEST(CodePageText, EqualsIgnoringCaseFoldsOnlySingleByteLetters) {
  const struct {
    std::string a;
    std::string b;
    bool equal;
    const char* why;
  } cases[] = {
      {"Name", "nAME", true, "single-byte letters fold"},
      {"Az", "aZ", true, "both ends of the alphabet"},
      {"http", "https", false, "different lengths"},
      {"@[^_", "`{~\x7f", false, "bytes one case bit apart that are no letters"},
      {"\xc1", "\xe1", false, "bytes above 0x7F do not fold"},
      {"\x81"
       "a",
       "\x81"
       "A",
       false, "a second byte a or A is no letter"},
      {"\xfe"
       "Z",
       "\xfe"
       "z",
       false, "the last lead byte"},
      {"\x81"
       "ab",
       "\x81"
       "aB",
       true, "a letter after a double-byte character folds"},
      {"\x81\x81"
       "a",
       "\x81\x81"
       "A",
       true, "two lead-range bytes make one character"},
      {"\x81\x81\x81"
       "a",
       "\x81\x81\x81"
       "A",
       false, "the third lead-range byte takes the letter"},
      {"\x80"
       "a",
       "\x80"
       "A",
       true, "0x80 opens no character"},
      {"\xff"
       "a",
       "\xff"
       "A",
       true, "0xFF opens no character"},
      {"ab\x81", "AB\x81", true, "a lead byte at the end stands alone"},
  };
  // Texts are compared eight bytes at a time: every offset of the part that
  // matters must give the same answer, also where a character spans two words.
  for (const auto& c : cases) {
    // Offsets 0 through 17 move each case through every position of an eight-byte word and on into
    // a third word; the trailing "0123" keeps bytes after the case, while the third call makes the
    // text end right on it.
    for (std::size_t at = 0; at < 18; ++at) {
      const std::string stem(at, 'n');
      const std::string a = stem + c.a + "0123";
      const std::string b = stem + c.b + "0123";
      EXPECT_EQ(platform::EqualsIgnoringCase(a, b, CodePage::k936), c.equal)
          << c.why << " at offset " << at;
      // Swapped arguments must give the same answer.
      EXPECT_EQ(platform::EqualsIgnoringCase(b, a, CodePage::k936), c.equal)
          << c.why << " at offset " << at;
      EXPECT_EQ(platform::EqualsIgnoringCase(stem + c.a, stem + c.b, CodePage::k936), c.equal)
          << c.why << " at offset " << at << ", at the end of the text";
      // Only equal pairs have their hashes compared, because unequal texts may still hash alike,
      // so nothing is asserted for them.
      if (c.equal) {
        EXPECT_EQ(platform::HashIgnoringCase(a, 7, CodePage::k936),
                  platform::HashIgnoringCase(b, 7, CodePage::k936))
            << c.why << " at offset " << at << ": equal texts hash equally";
      }
    }
  }
}

// Byte by byte (UTF-8 and the single-byte code pages) no byte pairs up with
// the next: a letter after any byte folds, and a separator after any byte is
// found.
TEST(CodePageText, SingleByteTextPairsNoBytes) {
  const struct {
    std::string a;
    std::string b;
    const char* why;
  } equal_cases[] = {
      {"\x81"
       "a",
       "\x81"
       "A",
       "a letter after a byte of the lead range"},
      {"\xe8\xaf\xb4Z", "\xe8\xaf\xb4z", "a letter after a UTF-8 character"},
      {"\x81\x81\x81"
       "abcdefgh",
       "\x81\x81\x81"
       "ABCDEFGH",
       "letters in a later word"},
  };
  for (const auto& c : equal_cases) {
    EXPECT_TRUE(platform::EqualsIgnoringCase(c.a, c.b, CodePage::kSingleByte)) << c.why;
    EXPECT_EQ(platform::HashIgnoringCase(c.a, 3, CodePage::kSingleByte),
              platform::HashIgnoringCase(c.b, 3, CodePage::kSingleByte))
        << c.why;
  }
  EXPECT_FALSE(platform::EqualsIgnoringCase("\xc1", "\xe1", CodePage::kSingleByte))
      << "bytes above 0x7F do not fold";
  // In single-byte text the backslash at index 2 is found, whereas code page 936 takes it as the
  // second byte of a pair, as the separator table below expects.
  EXPECT_EQ(platform::FindLastCharacterOf("a\x81\\b", "\\:", CodePage::kSingleByte), 2u);
  EXPECT_EQ(platform::FindCharacter("\x81=", '=', CodePage::kSingleByte), 1u);
  EXPECT_FALSE(platform::IsSecondByte("\x81]", 1, CodePage::kSingleByte));
  // The same two bytes give opposite answers depending on the code page: only 936 pairs 0x81 with
  // the ']' after it.
  EXPECT_TRUE(platform::IsSecondByte("\x81]", 1, CodePage::k936));
}

TEST(CodePageText, HashesOfTheSameTextDifferBySeed) {
  for (const CodePage code_page : {CodePage::kSingleByte, CodePage::k936}) {
    EXPECT_NE(platform::HashIgnoringCase("Date", 1, code_page),
              platform::HashIgnoringCase("Date", 2, code_page));
    // The seed changes the hash even of an empty text, so the seed counts in the result without
    // any bytes to mix in.
    EXPECT_NE(platform::HashIgnoringCase("", 1, code_page),
              platform::HashIgnoringCase("", 2, code_page));
  }
}

TEST(CodePageText, SeparatorsThatAreSecondBytesAreNotFound) {
  const struct {
    std::string text;
    std::size_t last_separator;
    const char* why;
  } cases[] = {
      {"C:\\apps\\x.dll", 7, "the last of several"},
      {"D:x.dll", 1, "a colon"},
      {"x.dll", npos, "none"},
      {"a\x81\\b", npos, "a \\ that is a second byte"},
      {"a\x81:b", npos, "a : that is a second byte"},
      {"a\\\x81\\b", 1, "the one before the second byte"},
      {"\x81\x40\\b", 2, "a \\ after a double-byte character"},
      {"\x81\x81\\b", 2, "two lead-range bytes make one character"},
      {"\x81\x81\x81\\b", npos, "the third lead-range byte takes the \\"},
      {"\x80\\b", 1, "0x80 opens no character"},
      {"\xff\\b", 1, "0xFF opens no character"},
      {"\xfe\\b", npos, "0xFE opens one"},
      {"a\\\x81", 1, "a lead byte at the end"},
  };
  // In "C:\apps\x.dll" separators stand at 1, 2 and 7, so 7 is expected; with three 0x81 bytes
  // before a backslash, bytes 0 and 1 pair, byte 2 opens a new pair that takes the backslash at 3,
  // and nothing is found.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FindLastCharacterOf(c.text, "\\:", CodePage::k936), c.last_separator)
        << c.why;
  }
}

TEST(CodePageText, FindsACharacterOnlyWhereItStandsAlone) {
  const struct {
    std::string text;
    std::size_t from;
    std::size_t found;
    const char* why;
  } cases[] = {
      {"k=v", 0, 1, "the first"},
      {"k=v=w", 2, 3, "from a later place"},
      {"\x81==v", 0, 2, "the byte after a double-byte character"},
      {"\x81=", 0, npos, "only as a second byte"},
      {"\x81\x81\x81=v=", 0, 5, "the third lead-range byte takes the first"},
  };
  for (const auto& c : cases) {
    // With three 0x81 bytes before "=v=", the '=' at 3 is taken as a second byte, so the next one
    // standing alone, at 5, is returned; the search begins at `from`, so "k=v=w" searched from 2
    // gives 3.
    EXPECT_EQ(platform::FindCharacter(c.text, '=', CodePage::k936, c.from), c.found) << c.why;
  }
}

}  // namespace
