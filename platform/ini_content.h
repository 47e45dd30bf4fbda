#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/ini_first_index.h"

namespace platform::ini {

// The parsed form of one version of a profile file: its bytes, where its
// section headers begin, and the indexes that find the first section of a
// name and, in a large section, the first key of a name. Everything else is
// read from the bytes when asked for, so that the parsed form costs a small
// multiple of the file's size however its lines look (a file of empty
// headers costs the bytes and four more per header), and a Content may be
// moved. The lines are read in the characters of the given code page. More
// than kMostIndexedBytes bytes are refused with std::length_error.
class Content {
 public:
  explicit Content(CodePage code_page) : code_page_(code_page) {}
  Content(std::string bytes, CodePage code_page);

  const std::string& bytes() const { return bytes_; }
  CodePage code_page() const { return code_page_; }

  // Every header, repeated names as often as they occur, in file order.
  std::size_t SectionCount() const { return headers_.size(); }
  std::string_view SectionName(std::size_t index) const;

  // The value of key in the first section named section, or empty text when
  // the section or the key is absent. The names asked for are trimmed like
  // the file's and compared without regard to case.
  std::string_view Value(std::string_view section, std::string_view key) const;

 private:
  // Where section `index` begins (its header line) and ends (the next
  // header, or the end of the file).
  std::size_t SectionBegin(std::size_t index) const { return headers_[index]; }
  std::size_t SectionEnd(std::size_t index) const;
  bool IsLarge(std::size_t index) const;
  // The section holding the line at `at`, which lies after the first header.
  std::size_t SectionAt(std::size_t at) const;

  std::uint64_t SectionHash(std::string_view name) const;
  std::uint64_t KeyHash(std::size_t section, std::string_view name) const;
  // The name of the key line that begins at `at`.
  std::string_view KeyNameAt(std::size_t at) const;

  // The first section named name (already trimmed), or kNoPosition.
  std::size_t FindSection(std::string_view name) const;
  // The value of the first key named name (already trimmed) in the section,
  // or nothing.
  std::optional<std::string_view> FindValue(std::size_t section, std::string_view name) const;

  void Parse();
  void BuildIndexes();

  CodePage code_page_;
  std::string bytes_;
  std::vector<Position> headers_;  // where every header line begins, in file order
  FirstIndex first_section_;       // of section numbers
  FirstIndex first_key_;           // of key lines' beginnings, in the large sections
};

// Whether a section written under `name` (by WithValue or SectionText) is
// read back under the same name in that code page: false for a name holding
// a line end, and in code page 936 for one whose "]" after it would be taken
// as the second byte of its last character, which would leave the header
// unclosed and its keys to the section before it.
bool SectionNameReadsBack(std::string_view name, CodePage code_page);

}  // namespace platform::ini
