#include "platform/ini_content.h"

#include <algorithm>
#include <utility>

#include "platform/code_page_text.h"
#include "platform/ini_edit.h"
#include "platform/ini_grammar.h"

namespace platform::ini {
namespace {

// A section with at most this many keys is searched key by key: its keys lie
// side by side, so comparing a few names beats hashing the one asked for. A
// manifest section holds four keys and a record section one, so the update
// check never needs the key index; eight leaves room for a few more.
constexpr std::size_t kScannedKeys = 8;

}  // namespace

Content::Content(std::string bytes, CodePage code_page)
    : code_page_(code_page), bytes_(std::move(bytes)) {
  Parse();
  BuildIndexes();
}

std::string_view Content::Value(std::string_view section, std::string_view key) const {
  const std::size_t index = FindSection(RequestedName(section, code_page_));
  if (index == kNone) return {};
  const Key* found = FindKey(index, RequestedName(key, code_page_));
  return found == nullptr ? std::string_view() : BytesAt(found->value);
}

std::uint64_t Content::SectionHash(std::string_view name) const {
  return HashIgnoringCase(name, 0, code_page_);
}

// The keys of all large sections share one index; seeding with the section's
// position keeps a key name that recurs in many sections (as "Date" does)
// from piling up in one run of slots.
std::uint64_t Content::KeyHash(std::size_t section, std::string_view name) const {
  return HashIgnoringCase(name, section + 1, code_page_);
}

bool Content::SameSectionName(std::size_t position, std::string_view name) const {
  return EqualsIgnoringCase(BytesAt(sections_[position].name), name, code_page_);
}

bool Content::SameKeyName(std::size_t position, std::string_view name) const {
  return EqualsIgnoringCase(BytesAt(keys_[position].name), name, code_page_);
}

std::size_t Content::FindSection(std::string_view name) const {
  return first_section_.Find(SectionHash(name),
                             [&](std::size_t position) { return SameSectionName(position, name); });
}

const Content::Key* Content::FindKey(std::size_t index, std::string_view name) const {
  const Section& section = sections_[index];
  if (section.KeyCount() <= kScannedKeys) {
    for (std::size_t position = section.first_key; position < section.end_key; ++position) {
      if (SameKeyName(position, name)) return &keys_[position];
    }
    return nullptr;
  }
  const std::size_t found = first_key_.Find(KeyHash(index, name), [&](std::size_t position) {
    return section.Holds(position) && SameKeyName(position, name);
  });
  return found == kNone ? nullptr : &keys_[found];
}

void Content::Parse() {
  const std::string_view text(bytes_);
  // Room for them all up front saves regrowing: every header holds a "[",
  // and every key line (unless the file ends lines with CR alone) an LF.
  sections_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '[')));
  keys_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t begin = 0; begin < text.size();) {
    const Line line = ScanLine(text, begin, code_page_);
    if (line.kind == Line::Kind::kHeader) {
      sections_.push_back({SpanOf(line.name), keys_.size(), keys_.size()});
    } else if (line.kind == Line::Kind::kKey && !sections_.empty()) {
      // Lines before the first header belong to no section.
      const KeyLine key = SplitKey(text, line, code_page_);
      keys_.push_back({SpanOf(key.name), SpanOf(key.value)});
      sections_.back().end_key = keys_.size();
    }
    begin = line.next;
  }
}

void Content::BuildIndexes() {
  first_section_.Reset(sections_.size());
  std::size_t indexed_keys = 0;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const std::string_view name = BytesAt(sections_[i].name);
    first_section_.AddFirst(SectionHash(name), i,
                            [&](std::size_t position) { return SameSectionName(position, name); });
    if (sections_[i].KeyCount() > kScannedKeys) indexed_keys += sections_[i].KeyCount();
  }

  first_key_.Reset(indexed_keys);
  for (std::size_t i = 0; indexed_keys > 0 && i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    if (section.KeyCount() <= kScannedKeys) continue;
    for (std::size_t k = section.first_key; k < section.end_key; ++k) {
      const std::string_view name = BytesAt(keys_[k].name);
      first_key_.AddFirst(KeyHash(i, name), k, [&](std::size_t position) {
        return section.Holds(position) && SameKeyName(position, name);
      });
    }
  }
}

bool SectionNameReadsBack(std::string_view name, CodePage code_page) {
  // A key after the header shows whether the header closed: only then is it
  // a key of the section asked for, and the only section there is.
  constexpr std::string_view kKey = "k";
  constexpr std::string_view kValue = "v";
  const KeyValue pair{kKey, kValue};
  const Content written(SectionText(name, {&pair, 1}, "\r\n"), code_page);
  return written.SectionCount() == 1 && written.Value(name, kKey) == kValue;
}

}  // namespace platform::ini
