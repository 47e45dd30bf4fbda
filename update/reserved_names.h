#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/code_page_text.h"
#include "platform/file_name_spelling.h"

namespace update {

// The names the updater's program is installed under: on Linux and on
// Windows. A manifest serves clients of both, so the publisher refuses both.
inline constexpr std::array<std::string_view, 2> kInstalledProgramNames = {"moltaro-updater",
                                                                           "moltaro-updater.exe"};

// Why the updater never writes the place a manifest Name names, or "" when
// nothing of its own lies there. The Name is taken as the name rule takes it
// (file_name_rule.h: "\" and "/" separate folders where they are characters
// of `code_page`; "." parts and empty parts stay in the same folder) and
// compared as `spelling` compares names. It
// names a place of the updater's own when it is, at the top of the program
// directory, the update record, the manifest copy or one of program_names
// (the updater's own executable), or anywhere a temporary file of the
// updater (platform/replacement_name.h), which it removes as a leftover.
// A Name the name rule refuses gives "": that rule says why. One Name of the
// program is no problem: the program's own name, exactly (NamesOwnProgram),
// the one row that updates the updater.
std::string ReservedNameProblem(std::string_view name,
                                std::span<const std::string_view> program_names,
                                platform::FileNameSpelling spelling, platform::CodePage code_page);

// Whether the manifest Name `name` is the program's file name `program`
// itself, as `spelling` compares names, with no folder part (not even
// "./"): the one Name by which a release replaces the updater's program.
bool NamesOwnProgram(std::string_view name, std::string_view program,
                     platform::FileNameSpelling spelling);

}  // namespace update
