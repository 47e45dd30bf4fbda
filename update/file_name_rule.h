#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page_text.h"

namespace update {

// The path, relative to the program directory and with "/" between its
// parts, of the place that a manifest Name names there, or nothing when the
// name names no place inside it.
//
// Manifests are written for Windows clients, so "\" separates directories as
// well as "/". The name is read in `code_page`, the one its bytes are text
// of (the system's, as for the record): a separator is one only where it is
// a character of its own, never the second byte of a double-byte character
// (in code page 936 "乗" ends in the byte of "\"). A name is refused when it
// is empty (that would be the program directory itself), begins with a
// separator (absolute, or rooted on the current drive), holds a ".." part,
// or holds a ":" anywhere: at its start that is a drive, further on a Windows
// client would read it as a stream of a file, so no manifest entry for a
// plain file carries one.
std::optional<std::string> TargetPath(std::string_view name, platform::CodePage code_page);

}  // namespace update
