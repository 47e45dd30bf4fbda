#include "platform/ini_sections_edit.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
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

}  // namespace

SectionsEdit::SectionsEdit(std::string bytes, CodePage code_page)
    : bytes_(std::move(bytes)), code_page_(code_page) {
  Index();
}

void SectionsEdit::Set(std::string_view section, std::span<const KeyValue> values) {
  if (values.empty()) return;
  if (!indexed_ || !EditsInPlace(section, values, code_page_)) {
    SetInWholeFile(section, values);
    return;
  }
  const Position found = Find(RequestedName(section, code_page_));
  if (found == kNoPosition) {
    Add(section, values);
    return;
  }
  std::string& text = TextOf(found);
  for (const auto& [key, value] : values) {
    text = WithValue(text, section, key, value, line_end_, code_page_);
  }
}

void SectionsEdit::Finish() {
  if (changed_.empty() && added_.empty()) return;
  std::size_t size = bytes_.size() + line_end_.size();
  for (const auto& [begin, changed] : changed_) size += changed.text.size();
  for (const std::string& text : added_) size += text.size();
  std::string out;
  out.reserve(size);
  // How far the sections after each changed one moved.
  std::vector<std::pair<Position, std::ptrdiff_t>> shifts;
  std::size_t kept_from = 0;
  for (const auto& [begin, changed] : changed_) {
    out.append(bytes_, kept_from, begin - kept_from);
    out.append(changed.text);
    kept_from = changed.end;
    shifts.emplace_back(
        begin, static_cast<std::ptrdiff_t>(out.size()) - static_cast<std::ptrdiff_t>(kept_from));
  }
  out.append(bytes_, kept_from);
  std::vector<Position> added_at;
  for (const std::string& text : added_) {
    AppendLines(out, text, line_end_);
    added_at.push_back(static_cast<Position>(out.size() - text.size()));
  }
  const std::size_t old_size = bytes_.size();
  bytes_ = std::move(out);
  changed_.clear();
  added_.clear();
  if (bytes_.size() > kMostIndexedBytes) {
    Index();
    return;
  }
  index_.Remap([&](Position section) {
    if (section >= old_size) return added_at[section - old_size];
    // The last changed section before this one tells how far it moved.
    const auto after =
        std::upper_bound(shifts.begin(), shifts.end(), section,
                         [](Position at, const std::pair<Position, std::ptrdiff_t>& shift) {
                           return at <= shift.first;
                         });
    if (after == shifts.begin()) return section;
    return static_cast<Position>(static_cast<std::ptrdiff_t>(section) + std::prev(after)->second);
  });
}

std::string_view SectionsEdit::NameAt(Position section) const {
  return IsAdded(section) ? ScanLine(added_[section - bytes_.size()], 0, code_page_).name
                          : ScanLine(bytes_, section, code_page_).name;
}

std::uint64_t SectionsEdit::Hash(std::string_view name) const {
  return HashIgnoringCase(name, 0, code_page_);
}

Position SectionsEdit::Find(std::string_view name) const {
  return index_.Find(Hash(name), [&](Position section) {
    return EqualsIgnoringCase(NameAt(section), name, code_page_);
  });
}

void SectionsEdit::Remember(Position section) {
  const std::string_view name = NameAt(section);
  index_.AddFirst(
      Hash(name), section,
      [&](Position other) { return EqualsIgnoringCase(NameAt(other), name, code_page_); },
      [&](Position other) { return Hash(NameAt(other)); });
}

// The first header of every name; a file too large for the index is set the
// slow way.
void SectionsEdit::Index() {
  index_.Clear();
  line_end_ = LineEndOf(bytes_);
  indexed_ = bytes_.size() <= kMostIndexedBytes;
  if (!indexed_) return;
  index_.Reserve(std::min(HeaderLinesAtMost(bytes_), bytes_.size() / kOrdinarySectionBytes));
  for (std::size_t begin = 0; begin < bytes_.size();) {
    const Line line = ScanLine(bytes_, begin, code_page_);
    if (line.kind == Line::Kind::kHeader) Remember(static_cast<Position>(begin));
    begin = line.next;
  }
}

// The text of a section to set, taken from the bytes at its first change.
std::string& SectionsEdit::TextOf(Position section) {
  if (IsAdded(section)) return added_[section - bytes_.size()];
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

void SectionsEdit::Add(std::string_view section, std::span<const KeyValue> values) {
  const std::size_t number = bytes_.size() + added_.size();
  if (number >= kMostIndexedBytes) {
    SetInWholeFile(section, values);
    return;
  }
  added_.push_back(SectionText(section, values, line_end_));
  Remember(static_cast<Position>(number));
}

// Keys whose lines could reshape the file are set by WithValue on the whole
// file, each in turn; the index is then made anew.
void SectionsEdit::SetInWholeFile(std::string_view section, std::span<const KeyValue> values) {
  Finish();
  for (const auto& [key, value] : values) {
    bytes_ = WithValue(bytes_, section, key, value, code_page_);
  }
  Index();
}

void SetSections(std::string& bytes, std::span<const SectionEdit> edits, CodePage code_page) {
  SectionsEdit edit(std::move(bytes), code_page);
  for (const SectionEdit& one : edits) edit.Set(one.section, one.values);
  edit.Finish();
  bytes = std::move(edit).TakeBytes();
}

}  // namespace platform::ini
