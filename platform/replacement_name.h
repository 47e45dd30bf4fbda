#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The names of the temporary files that ReplacementFile writes beside a
// target: "<file>.moltaro-updater-<six letters or digits>.part". The marker
// names this program, so no user file plausibly carries it, and a temporary
// file that a killed run left behind can be told apart and removed.

// The name of the temporary file for `file` with the unique part `unique`.
// The one place that spells the pattern: making a name and recognising one
// both go through it.
std::string ReplacementName(std::string_view file, std::string_view unique);

// Six letters or digits, fresh for every call: a unique part for
// ReplacementName. The generator is seeded once per thread from the
// system's random source; the names need to be unlikely to meet, not
// secret, as the file is made only where its name is free and another is
// tried otherwise. Throws std::system_error when the system gives no seed.
std::string FreshUniquePart();

// Whether `file_name` (no directory) is a temporary name of the pattern: a
// non-empty file name, the marker, six letters or digits, the ending.
bool IsReplacementName(std::string_view file_name);

// The file whose temporary name of the pattern (six letters or digits, not
// a kept part's) `file_name` is, or "" when it is none.
std::string_view ReplacedFileName(std::string_view file_name);

// A part of a download kept for a later run to go on from has the same
// pattern with the 64 lower-case hex digits of the body's SHA-256 as its
// unique part, so that a run that lists the same body finds it, and a sweep
// knows it for the updater's own.
inline constexpr std::size_t kKeptPartUniqueLength = 64;

// The hex digits of a kept part's name, or "" when `file_name` is none.
std::string_view KeptPartDigest(std::string_view file_name);

}  // namespace platform
