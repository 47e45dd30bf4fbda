#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Names as this program meets them (profile section and key names, process
// image names, URL schemes) are bytes in the system's ANSI code page, and
// which bytes make one character depends on it. Only the single-byte letters
// A-Z and a-z have a case in either.
enum class CodePage {
  // Every byte stands for itself: the single-byte code pages, and UTF-8,
  // where every byte of a character of several bytes lies above 0x7F, so
  // that none of them is ever taken for a letter, a bracket, "=", a blank or
  // a path separator.
  kSingleByte,
  // Code page 936 (simplified Chinese, GBK): a byte 0x81-0xFE opens a
  // double-byte character and the byte after it belongs to that character,
  // whatever its value; every other byte is a character of its own. So the
  // second byte of a double-byte character is never a letter to fold, nor a
  // bracket, "=" or path separator, even where its value is one.
  k936,
};

// Every function takes text that begins at the start of a character. A lead
// byte at the very end of a text stands alone.

constexpr bool IsLeadByte(char byte, CodePage code_page) {
  const auto value = static_cast<unsigned char>(byte);
  return code_page == CodePage::k936 && value >= 0x81 && value <= 0xFE;
}

// How many bytes right before text[at] lie in the lead-byte range.
std::size_t LeadRangeRunBefore(std::string_view text, std::size_t at, CodePage code_page);

// Whether text[at] is the second byte of a double-byte character. The byte
// before a run of lead-range bytes ends a character, so the run begins one
// and its bytes pair up from there: text[at] is a second byte when the run
// right before it is of odd length.
inline bool IsSecondByte(std::string_view text, std::size_t at, CodePage code_page) {
  // Mostly the byte before is no lead byte, which settles it at once.
  return at > 0 && IsLeadByte(text[at - 1], code_page) &&
         LeadRangeRunBefore(text, at, code_page) % 2 == 1;
}

// The first position at or after `from` where the single-byte character c
// (below 0x80) stands as a character of its own, or npos.
inline std::size_t FindCharacter(std::string_view text, char c, CodePage code_page,
                                 std::size_t from = 0) {
  std::size_t at = text.find(c, from);
  while (at != std::string_view::npos && IsSecondByte(text, at, code_page)) {
    at = text.find(c, at + 1);
  }
  return at;
}

// The last position where one of the single-byte characters (each below
// 0x80) stands as a character of its own, or npos.
std::size_t FindLastCharacterOf(std::string_view text, std::string_view characters,
                                CodePage code_page);

// Whether a and b are the same text once single-byte capitals A-Z count as
// their small letters; every other byte must be equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b, CodePage code_page);

// A hash that agrees with EqualsIgnoringCase: texts it finds equal hash
// equally. Different seeds give unrelated hashes of the same text.
std::uint64_t HashIgnoringCase(std::string_view text, std::uint64_t seed, CodePage code_page);

}  // namespace platform
