#include "update/printable_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace update {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The code points escaped although they are valid UTF-8, in ascending
// order: C1 controls; every space but U+0020 (U+00A0, U+1680, U+2000 to
// U+200A, U+202F, U+205F, U+3000) and the characters drawn as nothing or as
// blank (the Hangul fillers U+115F, U+1160, U+3164 and U+FFA0, the blank
// Braille pattern U+2800); line and paragraph separators; the format
// characters (general category Cf); and the other code points that are
// ignorable by default (variation selectors, U+034F, U+17B4 and U+17B5,
// U+FFF0 to U+FFF8, U+E0000 to U+E0FFF).
constexpr Range kEscaped[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

bool IsEscaped(char32_t code_point) {
  const auto after =
      std::upper_bound(std::begin(kEscaped), std::end(kEscaped), code_point,
                       [](char32_t value, const Range& range) { return value < range.first; });
  return after != std::begin(kEscaped) && code_point <= std::prev(after)->last;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at text[at] of more than one byte,
// with its code point, or 0 when none starts there. The second byte's range
// rules out overlong forms, surrogates and code points past U+10FFFF.
std::size_t SequenceAt(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < second_low || second > second_high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(byte)) return 0;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return length;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out += escape;
}

void AppendCodePointEscape(std::string& out, char32_t code_point) {
  char escape[12];
  std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<std::uint32_t>(code_point));
  out += escape;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        AppendByteEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = SequenceAt(text, at, code_point);
    if (length == 0) {
      AppendByteEscape(out, byte);
      ++at;
    } else {
      if (IsEscaped(code_point)) {
        AppendCodePointEscape(out, code_point);
      } else {
        out.append(text.substr(at, length));
      }
      at += length;
    }
  }
  return out;
}

}  // namespace update
