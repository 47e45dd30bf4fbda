#include "platform/app_dir.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string AppDirFromLink(const std::string& executable_link) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink(executable_link, error);
  if (error) {
    throw std::system_error(error, "Cannot read the program's path from " + executable_link);
  }
  if (!executable.is_absolute()) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "The program's path from " + executable_link + " is not absolute (" +
                                executable.string() + ")");
  }
  std::string directory = executable.parent_path().string();
  if (directory.back() != '/') directory += '/';
  return directory;
}

std::string GetAppDir() { return AppDirFromLink("/proc/self/exe"); }

}  // namespace platform
