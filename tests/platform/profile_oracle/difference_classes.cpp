#include "tests/platform/profile_oracle/difference_classes.h"

#include <algorithm>

#include "tests/platform/profile_oracle/code_page_936.h"
#include "tests/platform/profile_oracle/oracle_protocol.h"
#include "tests/support/one_line_edit.h"

namespace profile_oracle {
namespace {

// ---------------------------------------------------------------------------
// Lines of a file, with their line ends, so that a transformation can drop or
// change lines and keep every other byte.

struct Line {
  std::string_view text;
  std::string_view end;  // "\r\n", "\n", "\r" or "" (the last line)
};

std::vector<Line> Lines(std::string_view file) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin < file.size()) {
    size_t end = file.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) end = file.size();
    size_t next = end;
    if (next < file.size()) next += file.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({file.substr(begin, end - begin), file.substr(end, next - end)});
    begin = next;
  }
  return lines;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsCommentLine(std::string_view text) {
  text = Trimmed(text);
  return !text.empty() && text.front() == ';';
}

// A header as the code page's characters make it: "[" first, and a "]"
// that is a character of its own, not the second byte of a pair.
bool IsHeaderLine(std::string_view text) {
  text = Trimmed(text);
  if (text.empty() || text.front() != '[') return false;
  for (size_t at = 1; at < text.size(); at += CharLength(text, at)) {
    if (text[at] == ']') return true;
  }
  return false;
}

bool HasTextAfterNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul != std::string_view::npos && !Trimmed(text.substr(nul + 1)).empty();
}

template <typename Keep>
std::string KeepLines(std::string_view file, Keep keep) {
  std::string out;
  for (const Line& line : Lines(file)) {
    if (keep(line)) out.append(line.text).append(line.end);
  }
  return out;
}

bool StartsWithBom(std::string_view file) { return file.substr(0, 3) == "\xef\xbb\xbf"; }

// ---------------------------------------------------------------------------
// The classes.

// Comment lines. The reference's lookup finds a key named ";x" in the line
// ";x=1"; Windows treats the whole line as a comment, as we do.
bool CommentPresent(const Probe& probe, const std::string&, const std::string&) {
  return std::ranges::any_of(Lines(probe.file),
                             [](const Line& line) { return IsCommentLine(line.text); });
}
Probe WithoutComments(const Probe& probe) {
  Probe out = probe;
  out.file = KeepLines(probe.file, [](const Line& line) { return !IsCommentLine(line.text); });
  return out;
}

// A UTF-8 byte-order mark. The reference decodes such a file as UTF-8;
// Windows reads it in the ANSI code page like any other, so the mark is
// three bytes of the first line, which then is no header and lies before
// every section. Taking that whole first line out leaves Windows' reading.
bool BomPresent(const Probe& probe, const std::string&, const std::string&) {
  return StartsWithBom(probe.file);
}
Probe WithoutBomLine(const Probe& probe) {
  Probe out = probe;
  const std::vector<Line> lines = Lines(probe.file);
  const Line& first = lines.front();
  out.file = probe.file.substr(first.text.size() + first.end.size());
  return out;
}

// Reads of the empty section name. The reference takes that name for the
// text before the first header, even where there is none, and never reaches
// a "[]" section; for Windows the text before the first header lies in no
// section, and "[]" is the section of the empty name. Without the text
// before the first header, and with "[]" given a name of its own (that the
// read then asks for), the reference reads what Windows reads.
constexpr std::string_view kEmptyNameStandIn =
    "\x7f"
    "empty name";

bool EmptySectionReadPresent(const Probe& probe, const std::string&, const std::string&) {
  return probe.op == Operation::kRead && Trimmed(probe.section).empty();
}
// The name of a header line, as the code page's characters make it.
std::string_view HeaderName(std::string_view text) {
  text = Trimmed(text);
  size_t close = 0;
  for (size_t at = 1; at < text.size(); at += CharLength(text, at)) {
    if (text[at] == ']') close = at;
  }
  const std::string_view name = text.substr(1, close - 1);
  return Trimmed(name.substr(0, name.find('\0')));
}
Probe WithEmptySectionNamed(const Probe& probe) {
  Probe out = probe;
  out.section = kEmptyNameStandIn;
  out.file.clear();
  bool header_seen = false;
  for (const Line& line : Lines(probe.file)) {
    const bool header = IsHeaderLine(line.text);
    header_seen = header_seen || header;
    if (!header_seen) continue;
    if (header && HeaderName(line.text).empty()) {
      out.file.append("[").append(kEmptyNameStandIn).append("]");
    } else {
      out.file.append(line.text);
    }
    out.file.append(line.end);
  }
  return out;
}

// Blanks before a NUL byte. A name or value ends at a NUL on both sides, but
// the reference trims the blanks of the whole part first, so that
// "ab \0cd" names "ab " there and "ab" here.
bool BlanksBeforeNulPresent(const Probe& probe, const std::string&, const std::string&) {
  const std::string_view file = probe.file;
  for (size_t nul = file.find('\0'); nul != std::string_view::npos;
       nul = file.find('\0', nul + 1)) {
    if (nul > 0 && IsBlank(file[nul - 1]) && file[nul - 1] != '\r' && file[nul - 1] != '\n') {
      return true;
    }
  }
  return false;
}
Probe WithoutBlanksBeforeNul(const Probe& probe) {
  Probe out = probe;
  out.file.clear();
  for (const char c : probe.file) {
    if (c == '\0') {
      while (!out.file.empty() && IsBlank(out.file.back()) && out.file.back() != '\r' &&
             out.file.back() != '\n') {
        out.file.pop_back();
      }
    }
    out.file += c;
  }
  return out;
}

// The classes of answers apply to every answer of their kind: our answer
// may come to hold what they are about only once the constructs of other
// classes are taken out. Where it holds nothing of it, they leave it as it
// is.
bool IsListing(const Probe& probe, const std::string&, const std::string&) {
  return probe.op == Operation::kSectionNames;
}
bool IsRead(const Probe& probe, const std::string&, const std::string&) {
  return probe.op == Operation::kRead;
}

// Empty section names ("[]", "[ ]") in the listing: the reference leaves
// them out; we list every header.
std::string WithoutEmptyNames(const std::string& ours, const std::string&) {
  std::string out;
  for (size_t begin = 0; begin < ours.size();) {
    const size_t end = ours.find('\0', begin);
    if (end > begin) out.append(ours, begin, end - begin + 1);
    begin = end + 1;
  }
  return out;
}

// A value past the reference's 2,047 bytes: it gives the first 2,047 (and
// where a double-byte character is cut, a NUL in place of its last byte).
constexpr size_t kLongestValue = profile_oracle::kValueBuffer - 1;
std::string CutValue(const std::string& ours, const std::string& reference) {
  const std::string_view kept = std::string_view(reference).substr(0, reference.find('\0'));
  const bool cut_here = ours.size() > kLongestValue && reference.size() == kLongestValue &&
                        kept.size() + 1 >= kLongestValue &&
                        std::string_view(ours).starts_with(kept);
  return cut_here ? reference : ours;
}

// Section names past the reference's 16,384 bytes: it gives the first
// 16,382 bytes of the list, the last name cut where the room ends.
constexpr size_t kLongestList = profile_oracle::kSectionNamesBuffer - 2;
std::string CutList(const std::string& ours, const std::string& reference) {
  const bool cut_here =
      ours.size() > kLongestList && reference.size() == kLongestList && ours.starts_with(reference);
  return cut_here ? reference : ours;
}

// ---------------------------------------------------------------------------

// Whether two files hold the same for the reference: equal once its writer
// has rendered both. (Its rendering is not quite idempotent: a line that it
// writes as a blank one, it drops when it renders the file again. So the
// reference's own file is rendered again too.)
bool SameWhenRendered(Sides& sides, const std::string& ours, const std::string& reference) {
  if (ours == kWriteFailed || reference == kWriteFailed) return false;
  const std::string rendered = sides.Rendered(ours);
  return rendered == reference || rendered == sides.Rendered(reference);
}

// Whether the two answers agree: equal, or for a write, the same files for
// the reference.
bool Agree(Sides& sides, const Probe& probe, const std::string& ours,
           const std::string& reference) {
  if (ours == reference) return true;
  return probe.op == Operation::kWrite && SameWhenRendered(sides, ours, reference);
}

// Whether the transformation left our answer as it was: for a write, our
// file from the transformed probe must be our file from the original one,
// transformed alike (or rendered alike by the reference's writer).
bool OursUnchanged(Sides& sides, const DifferenceClass& c, const Probe& before,
                   const std::string& ours_before, const std::string& ours_after) {
  if (ours_before == ours_after) return true;
  if (before.op != Operation::kWrite || ours_before == kWriteFailed) return false;
  Probe written = before;
  written.file = ours_before;
  const std::string expected = c.without(written).file;
  return expected == ours_after || SameWhenRendered(sides, expected, ours_after);
}

// Whether two answers are equal, but for a last byte that is the first byte
// of a double-byte character whose second byte the reference's buffer cut
// off: that byte is renamed with its character in one answer and cannot be
// in the other.
bool SameButACutCharacter(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return a.size() == b.size() && !a.empty() &&
         a.substr(0, a.size() - 1) == b.substr(0, b.size() - 1) && IsLeadByte(a.back()) &&
         IsLeadByte(b.back());
}

// Takes the constructs of `chain` out in turn and checks that the answers
// then agree. Returns an empty text when they do, else why not.
std::string Explain(Sides& sides, const Probe& probe, const std::string& ours,
                    const std::string& reference,
                    const std::vector<const DifferenceClass*>& chain) {
  Probe current = probe;
  std::string ours_now = ours;
  std::string reference_now = reference;
  for (const DifferenceClass* c : chain) {
    if (c->without == nullptr) continue;
    Probe next = c->without(current);
    std::string ours_next = sides.Ours(next);
    std::string reference_next = sides.Reference(next);
    if (c->reference_without != nullptr) {
      if (!SameButACutCharacter(reference_next, c->reference_without(reference_now))) {
        return std::string(c->name) + ": the reference answers otherwise without it";
      }
    } else if (!OursUnchanged(sides, *c, current, ours_now, ours_next)) {
      return std::string(c->name) + ": our answer changes without it";
    }
    current = std::move(next);
    ours_now = std::move(ours_next);
    reference_now = std::move(reference_next);
  }
  for (const DifferenceClass* c : chain) {
    if (c->as_reference_gives != nullptr) ours_now = c->as_reference_gives(ours_now, reference_now);
  }
  return Agree(sides, current, ours_now, reference_now) ? std::string()
                                                        : "the answers still differ";
}

}  // namespace

const std::vector<DifferenceClass>& DifferenceClasses() {
  // In the order their constructs are taken out when several together
  // explain a difference: the mark first (it changes how the reference
  // decodes everything), our fault last.
  static const std::vector<DifferenceClass> classes = {
      {"wine_honours_utf8_bom", WindowsSide::kOurs, BomPresent, WithoutBomLine, nullptr, nullptr},
      {"wine_reads_text_before_first_section", WindowsSide::kOurs, EmptySectionReadPresent,
       WithEmptySectionNamed, nullptr, nullptr},
      {"wine_reads_comment_line_as_key", WindowsSide::kOurs, CommentPresent, WithoutComments,
       nullptr, nullptr},
      {"wine_keeps_blanks_before_nul", WindowsSide::kUnknown, BlanksBeforeNulPresent,
       WithoutBlanksBeforeNul, nullptr, nullptr},
      {"wine_omits_empty_section_names", WindowsSide::kUnknown, IsListing, nullptr, nullptr,
       WithoutEmptyNames},
      {"value_past_2047_bytes", WindowsSide::kLimit, IsRead, nullptr, nullptr, CutValue},
      {"section_names_past_16384_bytes", WindowsSide::kLimit, IsListing, nullptr, nullptr, CutList},
  };
  return classes;
}

std::string_view WindowsSideOf(std::string_view class_name) {
  WindowsSide side = WindowsSide::kOurs;  // the two write classes
  if (class_name.find(" + ") != std::string_view::npos) return "several together";
  for (const DifferenceClass& c : DifferenceClasses()) {
    if (c.name == class_name) side = c.windows;
  }
  switch (side) {
    case WindowsSide::kOurs:
      return "Windows as we do";
    case WindowsSide::kLimit:
      return "a limit we do not keep";
    case WindowsSide::kUnknown:
      return "Windows unknown";
    case WindowsSide::kWine:
      return "Windows as Wine: our fault";
  }
  return {};
}

Outcome Compare(Sides& sides, const Probe& probe) {
  Outcome outcome;
  outcome.ours = sides.Ours(probe);
  outcome.reference = sides.Reference(probe);
  const std::string& ours = outcome.ours;
  const std::string& reference = outcome.reference;
  if (probe.op == Operation::kWrite && ours != kWriteFailed &&
      !testing_support::ChangesOneLineAtMost(probe.file, ours)) {
    outcome.why_unexplained = "our write changed bytes outside the line it edits";
    return outcome;
  }
  if (ours == reference) {
    outcome.same = true;
    return outcome;
  }
  if (probe.op == Operation::kWrite && SameWhenRendered(sides, ours, reference)) {
    const bool lost_text = std::ranges::any_of(
        Lines(probe.file), [](const Line& line) { return HasTextAfterNul(line.text); });
    outcome.difference_class = lost_text ? kWineDropsTextAfterNul : kWineRewritesWholeFile;
    return outcome;
  }

  std::vector<const DifferenceClass*> present;
  for (const DifferenceClass& c : DifferenceClasses()) {
    if (c.present(probe, ours, reference)) present.push_back(&c);
  }
  std::string why;
  for (const DifferenceClass* c : present) {
    const std::string failed = Explain(sides, probe, ours, reference, {c});
    if (failed.empty()) {
      outcome.difference_class = c->name;
      return outcome;
    }
    why += (why.empty() ? "" : "; ") + failed;
  }
  if (present.size() > 1) {
    const std::string failed = Explain(sides, probe, ours, reference, present);
    if (failed.empty()) {
      // Named by the classes it needs: each one that the others explain
      // the difference without is left out.
      for (size_t i = 0; i < present.size();) {
        std::vector<const DifferenceClass*> fewer = present;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
        if (Explain(sides, probe, ours, reference, fewer).empty()) {
          present = std::move(fewer);
        } else {
          ++i;
        }
      }
      for (const DifferenceClass* c : present) {
        if (!outcome.difference_class.empty()) outcome.difference_class += " + ";
        outcome.difference_class += c->name;
      }
      return outcome;
    }
    why += "; all together: " + failed;
  }
  outcome.why_unexplained = present.empty() ? "no class's construct is in the probe" : why;
  return outcome;
}

}  // namespace profile_oracle
