#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/ini_first_index.h"

namespace platform::ini {

// The parsed form of one version of a profile file: its bytes, its section
// headers and key lines in file order, and the indexes that find the first
// section of a name and, in a large section, the first key of a name. Names
// and values are kept as places in the bytes, so a Content may be moved.
// The lines are read in the characters of the given code page.
class Content {
 public:
  explicit Content(CodePage code_page) : code_page_(code_page) {}
  Content(std::string bytes, CodePage code_page);

  const std::string& bytes() const { return bytes_; }
  CodePage code_page() const { return code_page_; }

  // Every header, repeated names as often as they occur, in file order.
  std::size_t SectionCount() const { return sections_.size(); }
  std::string_view SectionName(std::size_t index) const { return BytesAt(sections_[index].name); }

  // The value of key in the first section named section, or empty text when
  // the section or the key is absent. The names asked for are trimmed like
  // the file's and compared without regard to case.
  std::string_view Value(std::string_view section, std::string_view key) const;

 private:
  struct Span {
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  struct Section {
    Span name;
    // The section's key lines are keys_[first_key, end_key), in file order.
    std::size_t first_key = 0;
    std::size_t end_key = 0;
    std::size_t KeyCount() const { return end_key - first_key; }
    bool Holds(std::size_t key) const { return key >= first_key && key < end_key; }
  };
  struct Key {
    Span name;
    Span value;
  };

  std::string_view BytesAt(Span span) const {
    return std::string_view(bytes_).substr(span.begin, span.size);
  }
  Span SpanOf(std::string_view part_of_bytes) const {
    return {static_cast<std::size_t>(part_of_bytes.data() - bytes_.data()), part_of_bytes.size()};
  }
  std::uint64_t SectionHash(std::string_view name) const;
  std::uint64_t KeyHash(std::size_t section, std::string_view name) const;
  bool SameSectionName(std::size_t position, std::string_view name) const;
  bool SameKeyName(std::size_t position, std::string_view name) const;

  // The first section named name (already trimmed), or kNone.
  std::size_t FindSection(std::string_view name) const;
  // The first key named name (already trimmed) in the section, or nullptr.
  const Key* FindKey(std::size_t section, std::string_view name) const;

  void Parse();
  void BuildIndexes();

  CodePage code_page_;
  std::string bytes_;
  std::vector<Section> sections_;  // every header, in file order
  std::vector<Key> keys_;          // every key line under a header, in file order
  FirstIndex first_section_;
  FirstIndex first_key_;  // of the sections with more than kScannedKeys keys
};

// Whether a section written under `name` (by WithValue or SectionText) is
// read back under the same name in that code page: false for a name holding
// a line end, and in code page 936 for one whose "]" after it would be taken
// as the second byte of its last character, which would leave the header
// unclosed and its keys to the section before it.
bool SectionNameReadsBack(std::string_view name, CodePage code_page);

}  // namespace platform::ini
