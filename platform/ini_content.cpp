#include "platform/ini_content.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/code_page_text.h"
#include "platform/ini_edit.h"
#include "platform/ini_grammar.h"

namespace platform::ini {
namespace {

// A section of at most this many bytes is searched line by line: its lines
// lie side by side, so reading a few of them beats hashing the name asked
// for. A manifest section of six keys and a record section of two take a
// few hundred bytes, so the update check never needs the key index.
constexpr std::size_t kScannedBytes = 1024;

}  // namespace

Content::Content(std::string bytes, CodePage code_page)
    : code_page_(code_page), bytes_(std::move(bytes)) {
  if (bytes_.size() > kMostIndexedBytes) throw std::length_error("profile file too large");
  Parse();
  BuildIndexes();
}

std::string_view Content::SectionName(std::size_t index) const {
  return ScanLine(bytes_, SectionBegin(index), code_page_).name;
}

std::size_t Content::SectionEnd(std::size_t index) const {
  return index + 1 < headers_.size() ? headers_[index + 1] : bytes_.size();
}

bool Content::IsLarge(std::size_t index) const {
  return SectionEnd(index) - SectionBegin(index) > kScannedBytes;
}

std::size_t Content::SectionAt(std::size_t at) const {
  const auto after = std::upper_bound(headers_.begin(), headers_.end(), at);
  return static_cast<std::size_t>(after - headers_.begin()) - 1;
}

std::string_view Content::Value(std::string_view section, std::string_view key) const {
  const std::size_t index = FindSection(RequestedName(section, code_page_));
  if (index == kNoPosition) return {};
  return FindValue(index, RequestedName(key, code_page_)).value_or(std::string_view());
}

std::uint64_t Content::SectionHash(std::string_view name) const {
  return HashIgnoringCase(name, 0, code_page_);
}

// The keys of all large sections share one index; seeding with the section's
// number keeps a key name that recurs in many sections (as "Date" does) from
// piling up in one run of slots.
std::uint64_t Content::KeyHash(std::size_t section, std::string_view name) const {
  return HashIgnoringCase(name, section + 1, code_page_);
}

std::string_view Content::KeyNameAt(std::size_t at) const {
  return SplitKey(bytes_, ScanLine(bytes_, at, code_page_), code_page_).name;
}

std::size_t Content::FindSection(std::string_view name) const {
  return first_section_.Find(SectionHash(name), [&](Position index) {
    return EqualsIgnoringCase(SectionName(index), name, code_page_);
  });
}

std::optional<std::string_view> Content::FindValue(std::size_t index, std::string_view name) const {
  const std::size_t begin = SectionBegin(index);
  const std::size_t end = SectionEnd(index);
  const auto value_of = [&](const Line& line) -> std::optional<std::string_view> {
    const KeyLine key = SplitKey(bytes_, line, code_page_);
    if (!EqualsIgnoringCase(key.name, name, code_page_)) return std::nullopt;
    return key.value;
  };
  if (!IsLarge(index)) {
    for (std::size_t at = ScanLine(bytes_, begin, code_page_).next; at < end;) {
      const Line line = ScanLine(bytes_, at, code_page_);
      if (line.kind == Line::Kind::kKey) {
        if (std::optional<std::string_view> value = value_of(line)) return value;
      }
      at = line.next;
    }
    return std::nullopt;
  }
  const Position found = first_key_.Find(KeyHash(index, name), [&](Position at) {
    return at > begin && at < end && EqualsIgnoringCase(KeyNameAt(at), name, code_page_);
  });
  if (found == kNoPosition) return std::nullopt;
  return value_of(ScanLine(bytes_, found, code_page_));
}

void Content::Parse() {
  const std::string_view text(bytes_);
  // Room for them all up front: growing the list by doubling would hold up
  // to three times its size at once.
  const std::size_t most_headers = HeaderLinesAtMost(text);
  headers_.reserve(most_headers);
  // Room for the names of ordinary sections, so that the index need not
  // grow (which reads every name again); a file of many short headers,
  // which may well repeat, has it grow as distinct names come.
  first_section_.Reserve(std::min(most_headers, text.size() / kOrdinarySectionBytes));
  const auto section_hash = [&](Position index) { return SectionHash(SectionName(index)); };
  for (std::size_t begin = 0; begin < text.size();) {
    const Line line = ScanLine(text, begin, code_page_);
    if (line.kind == Line::Kind::kHeader) {
      const auto index = static_cast<Position>(headers_.size());
      headers_.push_back(static_cast<Position>(begin));
      first_section_.AddFirst(
          SectionHash(line.name), index,
          [&](Position other) {
            return EqualsIgnoringCase(SectionName(other), line.name, code_page_);
          },
          section_hash);
    }
    begin = line.next;
  }
  headers_.shrink_to_fit();
}

// The key index of the large sections.
void Content::BuildIndexes() {
  const auto key_hash = [&](Position at) { return KeyHash(SectionAt(at), KeyNameAt(at)); };
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    if (!IsLarge(i)) continue;
    // Lines before the first header belong to no section, so only the
    // sections' own key lines are indexed.
    const std::size_t begin = SectionBegin(i);
    const std::size_t end = SectionEnd(i);
    for (std::size_t at = ScanLine(bytes_, begin, code_page_).next; at < end;) {
      const Line line = ScanLine(bytes_, at, code_page_);
      if (line.kind == Line::Kind::kKey) {
        const std::string_view key = SplitKey(bytes_, line, code_page_).name;
        first_key_.AddFirst(
            KeyHash(i, key), static_cast<Position>(at),
            [&](Position other) {
              return other > begin && EqualsIgnoringCase(KeyNameAt(other), key, code_page_);
            },
            key_hash);
      }
      at = line.next;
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
