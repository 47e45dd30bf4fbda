#include "platform/ini_grammar.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/code_page_text.h"

namespace platform::ini {
namespace {

bool IsBlank(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\v':
    case '\f':
    case '\x1a':
      return true;
    default:
      return false;
  }
}

// text without blanks around it; a blank that is the second byte of a
// character is no blank.
std::string_view Trim(std::string_view text, CodePage code_page) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  std::size_t size = text.size();
  while (size > 0 && IsBlank(text[size - 1])) --size;
  // Only the first of the blanks can be a second byte; the rest follow it.
  if (size < text.size() && IsSecondByte(text, size, code_page)) ++size;
  return text.substr(0, size);
}

// A name or value ends at a NUL byte; then spaces around it do not count.
std::string_view CutAndTrim(std::string_view text, CodePage code_page) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return Trim(text, code_page);
}

// A name or value as read from its stretch of a line; only a line that holds
// a NUL needs to look for one in each stretch.
std::string_view NameOrValue(std::string_view stretch, bool line_has_nul, CodePage code_page) {
  return line_has_nul ? CutAndTrim(stretch, code_page) : Trim(stretch, code_page);
}

// One pair of matching double or single quotes around a value is removed.
std::string_view Unquote(std::string_view value, CodePage code_page) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front() && !IsSecondByte(value, value.size() - 1, code_page)) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Where the line running from at ends (its first CR or LF, or the end of
// text); sets has_nul when the line holds a NUL byte.
std::size_t LineEndFrom(std::string_view text, std::size_t at, bool& has_nul) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // The high bit of each byte that is zero; the lowest one set is exact.
  const auto zero_bytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHigh; };
  const char* const data = text.data();
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the first CR, LF or NUL among them is the byte
    // of the lowest bit set.
    while (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      const std::uint64_t found =
          zero_bytes(word ^ ('\r' * kOnes)) | zero_bytes(word ^ ('\n' * kOnes)) | zero_bytes(word);
      if (found == 0) {
        at += 8;
        continue;
      }
      at += static_cast<std::size_t>(std::countr_zero(found) / 8);
      if (data[at] != '\0') return at;
      has_nul = true;
      ++at;
    }
  }
  for (; at < text.size() && !IsLineEnd(data[at]); ++at) {
    if (data[at] == '\0') has_nul = true;
  }
  return at;
}

}  // namespace

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

Line ScanLine(std::string_view text, std::size_t begin, CodePage code_page) {
  Line line;
  const char* const data = text.data();
  line.end = LineEndFrom(text, begin, line.has_nul);
  line.next = line.end;
  if (line.next < text.size()) {
    // CR LF is one line end; a CR or an LF alone is one as well.
    line.next +=
        (data[line.next] == '\r' && line.next + 1 < text.size() && data[line.next + 1] == '\n') ? 2
                                                                                                : 1;
  }
  line.start = begin;
  while (line.start < line.end && IsBlank(data[line.start])) ++line.start;
  if (line.start == line.end || data[line.start] == ';') return line;  // blank or comment

  if (data[line.start] == '[') {
    // A header names its section up to the line's last "]"; without one the
    // line is an ordinary line of the current section.
    const std::string_view rest = text.substr(line.start, line.end - line.start);
    const std::size_t close = FindLastCharacterOf(rest, "]", code_page);
    if (close != std::string_view::npos && close > 0) {
      line.kind = Line::Kind::kHeader;
      line.name = NameOrValue(rest.substr(1, close - 1), line.has_nul, code_page);
      return line;
    }
  }
  line.kind = Line::Kind::kKey;
  return line;
}

KeyLine SplitKey(std::string_view text, const Line& line, CodePage code_page) {
  KeyLine key;
  const std::string_view rest = text.substr(line.start, line.end - line.start);
  const std::size_t equals = FindCharacter(rest, '=', code_page);
  if (equals != std::string_view::npos) {
    key.name = NameOrValue(rest.substr(0, equals), line.has_nul, code_page);
    key.value = Unquote(NameOrValue(rest.substr(equals + 1), line.has_nul, code_page), code_page);
    key.value_begin = line.start + equals + 1;
  } else {
    key.name = NameOrValue(rest, line.has_nul, code_page);
    key.value = text.substr(line.end, 0);
    // The "=" goes right after the name, and whatever followed the name on
    // the line (blanks, or bytes after a NUL) goes with it: a line that ends
    // in a lead byte without its second byte would take an "=" put after it
    // as that byte.
    key.value_begin = static_cast<std::size_t>(key.name.data() + key.name.size() - text.data());
    key.needs_equals = true;
  }
  return key;
}

std::size_t CountHeaders(std::string_view text, CodePage code_page, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t begin = 0; begin < text.size() && count <= limit;) {
    const Line line = ScanLine(text, begin, code_page);
    if (line.kind == Line::Kind::kHeader) ++count;
    begin = line.next;
  }
  return count;
}

// How many lines of text may be headers: those whose first byte after
// blanks (and other control bytes) is "[", at least as many as there are.
std::size_t HeaderLinesAtMost(std::string_view text) {
  std::size_t count = 0;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && c == '[') ++count;
    if (c == '\r' || c == '\n') {
      line_start = true;
    } else if (static_cast<unsigned char>(c) > ' ') {
      line_start = false;
    }
  }
  return count;
}

std::string_view RequestedName(std::string_view name, CodePage code_page) {
  return CutAndTrim(name, code_page);
}

}  // namespace platform::ini
