#pragma once

#include <string>

namespace platform {

// The directory of the running executable, ending in "/". Computed afresh on
// every call, from the link the kernel keeps to the executable; tests name a
// link of their own.
//
// Every file the updater writes is named from this directory, so there is no
// guess when it cannot be known: a link that cannot be read, or that does
// not give an absolute path, throws std::system_error.
std::string GetAppDir(const std::string& executable_link = "/proc/self/exe");

// The file name of the running executable in that directory, read the same
// way, without the " (deleted)" the kernel adds once the file was replaced or
// removed while the program runs; throws as GetAppDir does.
std::string GetExecutableName(const std::string& executable_link = "/proc/self/exe");

}  // namespace platform
