#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page_text.h"

namespace platform::ini {

// The bytes of a profile file with key in section set to value, found by one
// pass over the lines: the first header naming the section, then the first
// line of it naming the key. A key that is not there goes after the
// section's last key, a section that is not there at the end. Every byte
// outside the changed line is kept. The lines are read in the characters of
// code_page.
std::string WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                      std::string_view value, CodePage code_page);

// The same, for bytes that are one section cut from a file: the lines it
// adds end with line_end, the file's, whatever the section's own are.
std::string WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                      std::string_view value, std::string_view line_end, CodePage code_page);

using KeyValue = std::pair<std::string_view, std::string_view>;

// The bytes of a profile file with every key of `values` set in section, in
// the given order, exactly as WithValue called for each in turn gives them.
std::string WithValues(std::string_view bytes, std::string_view section,
                       std::span<const KeyValue> values, CodePage code_page);
// The same, on the bytes in place.
void SetValues(std::string& bytes, std::string_view section, std::span<const KeyValue> values,
               CodePage code_page);

// The keys of one section to set.
struct SectionEdit {
  std::string_view section;
  std::span<const KeyValue> values;
};

// The bytes in place with the keys of several sections set, the sections in
// the given order, exactly as SetValues for each in turn gives them. The
// file's sections are indexed once, so that a section is found, and set
// within its own lines, at a cost of its own size rather than the file's: a
// record that gains a section per installed file costs the same per file
// however large it has grown. Memory: the bytes twice and four bytes per
// distinct section name, at most three times over while the index grows.
void SetSections(std::string& bytes, std::span<const SectionEdit> edits, CodePage code_page);

// The line end that lines added to a file take: the file's first one, or
// CR LF.
std::string_view LineEndOf(std::string_view bytes);

// A file cut at its header lines, for a writer that keeps, drops, edits or
// reorders whole sections: the preamble and the sections' bytes joined in
// order give the file back byte for byte.
struct SectionBytes {
  std::string_view name;   // as a reader takes it from the header
  std::string_view bytes;  // from the header line's first byte to the next header line
};
struct SectionSplit {
  std::string_view preamble;  // whatever stands before the first header
  std::vector<SectionBytes> sections;
};
SectionSplit SplitSections(std::string_view bytes, CodePage code_page);

// The text of a section: its header, then one key line per pair in the
// order given, each line closed by line_end.
std::string SectionText(std::string_view section, std::span<const KeyValue> keys,
                        std::string_view line_end);

// Appends lines to text, first closing text's last line with line_end when
// it has none, so that the added lines start a line of their own.
void AppendLines(std::string& text, std::string_view lines, std::string_view line_end);

}  // namespace platform::ini
