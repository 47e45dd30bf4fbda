#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace profile_oracle {

// Code page 936 as far as the tests need it: a byte 0x81-0xFE opens a
// character of two bytes, whose second byte may be any of 0x40-0xFE, ASCII
// letters and "]" included; every other byte is a character of its own.

inline bool IsLeadByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x81 && byte <= 0xfe;
}

// The length of the character at `at`: 2 for a lead byte with a byte after
// it, else 1.
inline size_t CharLength(std::string_view text, size_t at) {
  return IsLeadByte(text[at]) && at + 1 < text.size() ? 2 : 1;
}

// The second bytes that make a double-byte character ambiguous to a
// byte-by-byte reader: the ASCII letters and the closing bracket.
inline constexpr std::string_view kAmbiguousSeconds =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz]";

// The first bytes of the ambiguous characters the generator makes: a few
// only, so that characters meet their other-case twins often.
inline constexpr std::string_view kAmbiguousLeads = "\x81\x8c\x9f\xaa\xd6\xfe";

// A double-byte character whose second byte a byte-by-byte reader takes for
// an ASCII letter or a closing bracket.
inline bool IsAmbiguousPair(std::string_view text, size_t at) {
  if (CharLength(text, at) != 2) return false;
  return kAmbiguousSeconds.find(text[at + 1]) != std::string_view::npos;
}

// The text with the single-byte letters in the other case; double-byte
// characters stay as they are. The profile functions take this for the same
// name.
inline std::string OtherCaseLetters(std::string_view text) {
  std::string out(text);
  for (size_t at = 0; at < out.size(); at += CharLength(out, at)) {
    char& c = out[at];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace profile_oracle
