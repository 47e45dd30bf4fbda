/*
 * Turns a symbolic link, by default the kernel's /proc/self/exe, into the executable's directory
 * or file name. Both go through ExecutablePath, which throws std::system_error when the link
 * cannot be read or leads to a relative path. So callers get an answer or an exception, never a
 * guess.
 */
#include "platform/app_dir.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

constexpr char kOwnExecutableLink[] = "/proc/self/exe";

// The absolute path of the executable that the link leads to.
std::filesystem::path ExecutablePath(const std::string& executable_link) {
  std::error_code error;
  auto executable = std::filesystem::read_symlink(executable_link, error);
  if (error) {
    throw std::system_error(error, "Cannot read the program's path from " + executable_link);
  }
  if (!executable.is_absolute()) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "The program's path from " + executable_link + " is not absolute (" +
                                executable.string() + ")");
  }
  return executable;
}

}  // namespace

std::string AppDirFromLink(const std::string& executable_link) {
  std::string directory = ExecutablePath(executable_link).parent_path().string();
  // An absolute path's parent keeps at least the root "/", so back() always has a character to
  // look at.
  if (directory.back() != '/') directory += '/';
  return directory;
}

std::string GetAppDir() { return AppDirFromLink(kOwnExecutableLink); }

std::string ExecutableNameFromLink(const std::string& executable_link) {
  std::string name = ExecutablePath(executable_link).filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  // The length test keeps a file named just " (deleted)" as it is, never cutting it to nothing.
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) {
    name.resize(name.size() - kDeleted.size());
  }
  return name;
}

std::string GetExecutableName() { return ExecutableNameFromLink(kOwnExecutableLink); }

}  // namespace platform
