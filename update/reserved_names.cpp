#include "update/reserved_names.h"

#include <vector>

#include "platform/replacement_name.h"
#include "update/built_in_names.h"
#include "update/file_name_rule.h"

namespace update {
namespace {

// The parts of a path the name rule gave ("/" between them) that name a
// folder or a file: without "." and empty parts, and as `spelling` reads
// each.
std::vector<std::string> PlacesOf(std::string_view path, platform::FileNameSpelling spelling) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t end = path.find('/');
    std::string part(path.substr(0, end));
    if (spelling == platform::FileNameSpelling::kWindows) {
      part.erase(part.find_last_not_of(". ") + 1);
    }
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    if (end == std::string_view::npos) return parts;
    path.remove_prefix(end + 1);
  }
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string ReservedNameProblem(std::string_view name,
                                std::span<const std::string_view> program_names,
                                platform::FileNameSpelling spelling, platform::CodePage code_page) {
  const std::optional<std::string> path = TargetPath(name, code_page);
  if (!path) return "";
  const std::vector<std::string> places = PlacesOf(*path, spelling);
  if (places.empty()) return "";
  const std::string& file = places.back();
  // The temporary names are spelled in small letters; Windows finds them
  // under any case.
  if (platform::IsReplacementName(
          spelling == platform::FileNameSpelling::kWindows ? AsciiLower(file) : file)) {
    return "the updater names its temporary files so and removes them as leftovers";
  }
  if (places.size() > 1) return "";
  for (const char* own : {kRecordName, kManifestCopyName}) {
    if (platform::SameFileName(file, own, spelling)) {
      return std::string("the updater keeps its own ") + own + " in the program folder";
    }
  }
  for (const std::string_view program : program_names) {
    if (platform::SameFileName(file, program, spelling) &&
        !NamesOwnProgram(name, program, spelling)) {
      return "the updater's own program is " + std::string(program) +
             ", replaced only by a row named exactly so";
    }
  }
  return "";
}

bool NamesOwnProgram(std::string_view name, std::string_view program,
                     platform::FileNameSpelling spelling) {
  return !program.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         platform::SameFileName(name, program, spelling);
}

}  // namespace update
