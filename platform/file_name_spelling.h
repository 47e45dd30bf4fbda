#pragma once

#include <string_view>

namespace platform {

// How a file system takes the names it is given, so that a name can be
// compared with another as the file system will.
enum class FileNameSpelling {
  // Byte for byte: the file systems of Linux.
  kExact,
  // As Windows does: ASCII letters of either case alike, and the dots and
  // blanks that end a name dropped ("UPDATE.INI. " names update.ini).
  kWindows,
};

// The spelling of the file system this build writes its files to.
#ifdef _WIN32
inline constexpr FileNameSpelling kNativeFileNameSpelling = FileNameSpelling::kWindows;
#else
inline constexpr FileNameSpelling kNativeFileNameSpelling = FileNameSpelling::kExact;
#endif

// Whether `a` and `b` name the same entry of one directory as `spelling`
// takes names. Windows folds case in its ANSI code page; the updater's
// clients run with 936.
bool SameFileName(std::string_view a, std::string_view b, FileNameSpelling spelling);

}  // namespace platform
