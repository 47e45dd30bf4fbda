// SetSections: the keys of many sections set in one pass over a file.
#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/ini_content.h"
#include "platform/ini_edit.h"
#include "platform/ini_first_index.h"
#include "platform/ini_grammar.h"

namespace platform::ini {
namespace {

// Whether setting `values` in a section can be done within the section's own
// lines, or by appending the section whole when the file lacks it, and give
// the bytes that setting them one by one with WithValue gives: true when the
// section reads back under its name, no value holds a line end or a NUL, and
// the keys are plain names, none of which a reader takes for another. Such
// lines never start, end or rename a section, so the index of the file's
// sections stays true.
bool EditsInPlace(std::string_view section, std::span<const KeyValue> values, CodePage code_page) {
  if (!SectionNameReadsBack(section, code_page)) return false;
  const auto plain_name = [](std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '-' || c == '.';
    });
  };
  for (std::size_t at = 0; at < values.size(); ++at) {
    const auto& [key, value] = values[at];
    if (!plain_name(key) || value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos) {
      return false;
    }
    for (std::size_t before = 0; before < at; ++before) {
      if (EqualsIgnoringCase(values[before].first, key, code_page)) return false;
    }
  }
  return true;
}

// The file as its untouched bytes, the new texts of the sections of it that
// were set, and the sections added after it. A section is known by where it
// begins: its header's place in the bytes, or for an added one the bytes'
// size plus its number among the added.
class SectionsEditor {
 public:
  SectionsEditor(std::string& bytes, CodePage code_page) : bytes_(bytes), code_page_(code_page) {
    Index();
  }

  void Set(std::string_view section, std::span<const KeyValue> values) {
    if (values.empty()) return;
    if (!indexed_ || !EditsInPlace(section, values, code_page_)) {
      SetInWholeFile(section, values);
      return;
    }
    const std::string_view name = RequestedName(section, code_page_);
    const Position found = Find(name);
    if (found == kNoPosition) {
      Add(section, values);
      return;
    }
    std::string& text = TextOf(found);
    for (const auto& [key, value] : values) {
      text = WithValue(text, section, key, value, line_end_, code_page_);
    }
  }

  // Puts the new texts and the added sections into the bytes.
  void Finish() {
    if (changed_.empty() && added_.empty()) return;
    std::size_t size = bytes_.size() + line_end_.size();
    for (const auto& [begin, changed] : changed_) size += changed.text.size();
    for (const std::string& text : added_) size += text.size();
    std::string out;
    out.reserve(size);
    std::size_t kept_from = 0;
    for (const auto& [begin, changed] : changed_) {
      out.append(bytes_, kept_from, begin - kept_from);
      out.append(changed.text);
      kept_from = changed.end;
    }
    out.append(bytes_, kept_from);
    for (const std::string& text : added_) AppendLines(out, text, line_end_);
    bytes_ = std::move(out);
    changed_.clear();
    added_.clear();
  }

 private:
  struct Changed {
    std::size_t end = 0;  // where the section's untouched bytes end
    std::string text;     // what stands in their place
  };

  bool IsAdded(Position section) const { return section >= bytes_.size(); }
  std::string& Added(Position section) { return added_[section - bytes_.size()]; }
  std::string_view NameAt(Position section) const {
    return IsAdded(section) ? ScanLine(added_[section - bytes_.size()], 0, code_page_).name
                            : ScanLine(bytes_, section, code_page_).name;
  }
  std::uint64_t Hash(std::string_view name) const { return HashIgnoringCase(name, 0, code_page_); }

  Position Find(std::string_view name) const {
    return index_.Find(Hash(name), [&](Position section) {
      return EqualsIgnoringCase(NameAt(section), name, code_page_);
    });
  }

  void Remember(Position section) {
    const std::string_view name = NameAt(section);
    index_.AddFirst(
        Hash(name), section,
        [&](Position other) { return EqualsIgnoringCase(NameAt(other), name, code_page_); },
        [&](Position other) { return Hash(NameAt(other)); });
  }

  // The first header of every name; a file too large for the index is set
  // the slow way.
  void Index() {
    index_.Clear();
    line_end_ = LineEndOf(bytes_);
    indexed_ = bytes_.size() <= kMostIndexedBytes;
    if (!indexed_) return;
    for (std::size_t begin = 0; begin < bytes_.size();) {
      const Line line = ScanLine(bytes_, begin, code_page_);
      if (line.kind == Line::Kind::kHeader) Remember(static_cast<Position>(begin));
      begin = line.next;
    }
  }

  // The text of a section to set, taken from the bytes at its first change.
  std::string& TextOf(Position section) {
    if (IsAdded(section)) return Added(section);
    const auto [at, fresh] = changed_.try_emplace(section);
    if (fresh) {
      std::size_t end = ScanLine(bytes_, section, code_page_).next;
      while (end < bytes_.size()) {
        const Line line = ScanLine(bytes_, end, code_page_);
        if (line.kind == Line::Kind::kHeader) break;
        end = line.next;
      }
      at->second = {end, bytes_.substr(section, end - section)};
    }
    return at->second.text;
  }

  void Add(std::string_view section, std::span<const KeyValue> values) {
    const std::size_t number = bytes_.size() + added_.size();
    if (number >= kMostIndexedBytes) {
      SetInWholeFile(section, values);
      return;
    }
    added_.push_back(SectionText(section, values, line_end_));
    Remember(static_cast<Position>(number));
  }

  // Keys whose lines could reshape the file are set by WithValue on the
  // whole file, each in turn; the index is then made anew.
  void SetInWholeFile(std::string_view section, std::span<const KeyValue> values) {
    Finish();
    for (const auto& [key, value] : values) {
      bytes_ = WithValue(bytes_, section, key, value, code_page_);
    }
    Index();
  }

  std::string& bytes_;
  CodePage code_page_;
  std::string_view line_end_;  // one of LineEndOf's constant texts
  bool indexed_ = false;
  FirstIndex index_;
  std::map<Position, Changed> changed_;  // in file order
  std::vector<std::string> added_;
};

}  // namespace

void SetSections(std::string& bytes, std::span<const SectionEdit> edits, CodePage code_page) {
  SectionsEditor editor(bytes, code_page);
  for (const SectionEdit& edit : edits) editor.Set(edit.section, edit.values);
  editor.Finish();
}

}  // namespace platform::ini
