#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/ini_edit.h"
#include "platform/ini_first_index.h"

namespace platform::ini {

// The bytes of a profile file, with an index of its sections' first headers,
// for setting the keys of many sections: a section is found by the index and
// set within its own lines, or appended whole, so that it costs its own
// size, not the file's. The index outlives a Finish, so that a writer that
// sets sections of the same file again and again (the record, at every batch
// of installed files) indexes the file once.
//
// Memory: the bytes, twice while Finish joins them, and four bytes per
// distinct section name, at most three times over while the index grows.
class SectionsEdit {
 public:
  SectionsEdit(std::string bytes, CodePage code_page);

  // The bytes as of the last Finish.
  const std::string& bytes() const { return bytes_; }
  // The bytes, ending the edit.
  std::string TakeBytes() && { return std::move(bytes_); }

  // Sets the keys, exactly as WithValue for each in turn would on the bytes
  // with every earlier Set in them.
  void Set(std::string_view section, std::span<const KeyValue> values);
  // Puts what was set into the bytes.
  void Finish();

 private:
  struct Changed {
    std::size_t end = 0;  // where the section's untouched bytes end
    std::string text;     // what stands in their place
  };

  bool IsAdded(Position section) const { return section >= bytes_.size(); }
  std::string_view NameAt(Position section) const;
  std::uint64_t Hash(std::string_view name) const;
  Position Find(std::string_view name) const;
  void Remember(Position section);
  void Index();
  std::string& TextOf(Position section);
  void Add(std::string_view section, std::span<const KeyValue> values);
  void SetInWholeFile(std::string_view section, std::span<const KeyValue> values);

  std::string bytes_;
  CodePage code_page_;
  std::string_view line_end_;  // one of LineEndOf's constant texts
  bool indexed_ = false;
  // Where each section of a distinct name first begins: its header's place
  // in the bytes, or for one added since the last Finish the bytes' size
  // plus its number among the added.
  FirstIndex index_;
  std::map<Position, Changed> changed_;  // in file order
  std::vector<std::string> added_;
};

}  // namespace platform::ini
