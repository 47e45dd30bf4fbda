#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update {

// The path, relative to the program directory and with "/" between its
// parts, of the place that a manifest Name names there, or nothing when the
// name names no place inside it.
//
// Manifests are written for Windows clients, so "\" separates directories as
// well as "/". A name is refused when it is empty (that would be the program
// directory itself), begins with a separator (absolute, or rooted on the
// current drive), holds a ".." part, or holds a ":" anywhere: at its start
// that is a drive, further on a Windows client would read it as a stream of
// a file, so no manifest entry for a plain file carries one.
std::optional<std::string> TargetPath(std::string_view name);

}  // namespace update
