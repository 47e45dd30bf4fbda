#pragma once

#include <cstddef>
#include <string_view>

#include "platform/code_page_text.h"

// The line grammar of profile (INI) files, as pure functions over the bytes
// of a file, so that the reader and the writer cannot disagree about what a
// line is.
//
// A line ends at CR LF, CR or LF, whatever comes before. Within a line the
// bytes are characters of the code page the caller names (code_page_text.h):
// the second byte of a double-byte character never closes a header, splits
// a key from its value, is trimmed as a blank or closes a quote. A name or
// value ends at its first NUL byte.
namespace platform::ini {

// One line: ScanLine finds its bounds, its kind and a header's name.
struct Line {
  enum class Kind { kNothing, kHeader, kKey };
  Kind kind = Kind::kNothing;  // kNothing: a blank line or a comment
  bool has_nul = false;        // the line holds a NUL byte
  std::size_t start = 0;       // where the line's text begins, after blanks
  std::size_t end = 0;         // where the line's text ends
  std::size_t next = 0;        // where the following line begins
  std::string_view name;       // a header's section name

  bool terminated() const { return next > end; }
};

// The line of text that starts at begin (< text.size()).
Line ScanLine(std::string_view text, std::size_t begin, CodePage code_page);

// The name and value of a key line; SplitKey is called only for the key
// lines that a caller looks into.
struct KeyLine {
  std::string_view name;
  std::string_view value;  // as read
  // A new value replaces the bytes [value_begin, line end) of the line; a
  // line without "=" gets one at value_begin.
  std::size_t value_begin = 0;
  bool needs_equals = false;
};

// The name and value of a key line that ScanLine found in text.
KeyLine SplitKey(std::string_view text, const Line& line, CodePage code_page);

// How many lines of text may be headers: those whose first byte after
// blanks is "[", at least as many as there are, counted without reading the
// lines one by one, for making room for them up front.
std::size_t HeaderLinesAtMost(std::string_view text);

// A section of a record or a manifest takes at least this many bytes: an
// index of section names made room for by the file's size divided by it
// seldom needs to grow.
inline constexpr std::size_t kOrdinarySectionBytes = 32;

// A section or key name that a caller asks for, as the file's names are
// read: up to a NUL, without surrounding blanks.
std::string_view RequestedName(std::string_view name, CodePage code_page);

bool IsLineEnd(char c);

// How many header lines text holds, counted up to limit + 1 at most, so
// that a caller can refuse a file of too many sections before it parses it.
std::size_t CountHeaders(std::string_view text, CodePage code_page, std::size_t limit);

}  // namespace platform::ini
