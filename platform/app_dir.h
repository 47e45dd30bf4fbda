#pragma once

#include <string>

namespace platform {

// The directory of the running executable, ending in "/". Computed afresh on
// every call, as the system tells it. On Windows its parts are joined by "/"
// as well, like every path of the updater, in the ANSI code page.
//
// Every file the updater writes is named from this directory, so there is no
// guess when it cannot be known: where the system cannot tell, or does not
// give an absolute path, it throws std::system_error.
std::string GetAppDir();

#ifndef _WIN32
// On POSIX systems: the directory, ending in "/", of the executable that the
// symbolic link `executable_link` leads to. GetAppDir() asks the link the
// kernel keeps to the running executable; tests name a link of their own.
// Throws std::system_error as GetAppDir() does.
std::string AppDirFromLink(const std::string& executable_link);
#endif

// The file name of the running executable in that directory, as the system
// tells it; throws as GetAppDir() does.
std::string GetExecutableName();

// On POSIX systems: the file name of the executable that `executable_link`
// leads to, without the " (deleted)" the kernel adds once the file was
// replaced or removed while the program runs. Throws as AppDirFromLink does.
std::string ExecutableNameFromLink(const std::string& executable_link);

}  // namespace platform
