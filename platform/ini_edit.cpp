#include "platform/ini_edit.h"

#include <array>
#include <cstddef>

#include "platform/code_page_text.h"
#include "platform/ini_content.h"
#include "platform/ini_grammar.h"

namespace platform::ini {
namespace {

void AppendKeyLine(std::string& out, std::string_view key, std::string_view value,
                   std::string_view line_end) {
  out.append(key).append("=").append(value).append(line_end);
}

// The most that WithValue adds besides the names and the value: a line end
// for an unterminated last line, "[", "]", "=" and two more line ends.
constexpr std::size_t kAddedMarks = 3 + 3 * 2;

char FoldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` occurs anywhere in bytes, letters of either case taken as
// equal wherever they stand. A header whose name equals `name` as the
// profile compares names is such an occurrence, since a header's name is a
// stretch of its line and comparing folds no more than letters; so where
// there is none, no header names the section, and the lines need not be
// read one by one to tell. A file that gains a section for every installed
// file would otherwise be read line by line at every write.
bool MayNameSection(std::string_view bytes, std::string_view name) {
  // Boyer-Moore-Horspool over folded bytes: the byte under the pattern's
  // last place says how far the pattern may move on.
  const std::size_t size = name.size();
  if (size == 0) return true;
  std::array<std::size_t, 256> shift;
  shift.fill(size);
  for (std::size_t at = 0; at + 1 < size; ++at) {
    shift[static_cast<unsigned char>(FoldedAscii(name[at]))] = size - 1 - at;
  }
  for (std::size_t at = 0; at + size <= bytes.size();
       at += shift[static_cast<unsigned char>(FoldedAscii(bytes[at + size - 1]))]) {
    std::size_t left = size;
    while (left > 0 && FoldedAscii(bytes[at + left - 1]) == FoldedAscii(name[left - 1])) --left;
    if (left == 0) return true;
  }
  return false;
}

}  // namespace

void SetValues(std::string& bytes, std::string_view section, std::span<const KeyValue> values,
               CodePage code_page) {
  const SectionEdit edit{section, values};
  SetSections(bytes, {&edit, 1}, code_page);
}

std::string WithValues(std::string_view bytes, std::string_view section,
                       std::span<const KeyValue> values, CodePage code_page) {
  std::string out(bytes);
  SetValues(out, section, values, code_page);
  return out;
}

std::string WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                      std::string_view value, CodePage code_page) {
  return WithValue(bytes, section, key, value, LineEndOf(bytes), code_page);
}

std::string WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                      std::string_view value, std::string_view line_end, CodePage code_page) {
  const std::string_view wanted_section = RequestedName(section, code_page);
  const std::string_view wanted_key = RequestedName(key, code_page);
  std::string out;
  out.reserve(bytes.size() + section.size() + key.size() + value.size() + kAddedMarks);

  bool found = false;
  // Where a new key of the section goes: after its last key line, or after
  // its header; and whether that line lacks a line end (only the last can).
  std::size_t insert_at = 0;
  bool insert_needs_line_end = false;
  const std::size_t lines_end = MayNameSection(bytes, wanted_section) ? bytes.size() : 0;
  for (std::size_t begin = 0; begin < lines_end;) {
    const Line line = ScanLine(bytes, begin, code_page);
    begin = line.next;
    if (line.kind == Line::Kind::kHeader) {
      if (found) break;  // the section ends; later ones of the same name do not count
      if (!EqualsIgnoringCase(line.name, wanted_section, code_page)) continue;
      found = true;
    } else if (line.kind == Line::Kind::kKey && found) {
      const KeyLine key_line = SplitKey(bytes, line, code_page);
      if (EqualsIgnoringCase(key_line.name, wanted_key, code_page)) {
        out.append(bytes.substr(0, key_line.value_begin));
        if (key_line.needs_equals) out += '=';
        out.append(value);
        out.append(bytes.substr(line.end));
        return out;
      }
    } else {
      continue;  // a blank line, a comment, or a line outside the section
    }
    insert_at = line.next;
    insert_needs_line_end = !line.terminated();
  }

  if (found) {
    out.append(bytes.substr(0, insert_at));
    if (insert_needs_line_end) out.append(line_end);
    AppendKeyLine(out, key, value, line_end);
    out.append(bytes.substr(insert_at));
    return out;
  }
  out.append(bytes);
  const KeyValue pair{key, value};
  AppendLines(out, SectionText(section, {&pair, 1}, line_end), line_end);
  return out;
}

std::string_view LineEndOf(std::string_view bytes) {
  const std::size_t at = bytes.find_first_of("\r\n");
  if (at == std::string_view::npos) return "\r\n";
  if (bytes[at] == '\n') return "\n";
  if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return "\r\n";
  return "\r";
}

SectionSplit SplitSections(std::string_view bytes, CodePage code_page) {
  SectionSplit split;
  // Where the section being read began; its bytes end at the next header.
  std::size_t open_at = 0;
  auto close_open_part = [&](std::size_t end) {
    const std::string_view part = bytes.substr(open_at, end - open_at);
    (split.sections.empty() ? split.preamble : split.sections.back().bytes) = part;
  };
  for (std::size_t begin = 0; begin < bytes.size();) {
    const Line line = ScanLine(bytes, begin, code_page);
    if (line.kind == Line::Kind::kHeader) {
      close_open_part(begin);
      split.sections.push_back({line.name, {}});
      open_at = begin;
    }
    begin = line.next;
  }
  close_open_part(bytes.size());
  return split;
}

std::string SectionText(std::string_view section, std::span<const KeyValue> keys,
                        std::string_view line_end) {
  std::string text;
  text.append("[").append(section).append("]").append(line_end);
  for (const auto& [key, value] : keys) AppendKeyLine(text, key, value, line_end);
  return text;
}

void AppendLines(std::string& text, std::string_view lines, std::string_view line_end) {
  if (!text.empty() && !IsLineEnd(text.back())) text.append(line_end);
  text.append(lines);
}

}  // namespace platform::ini
