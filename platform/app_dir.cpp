/*
 * Reads the kernel's /proc/self/exe link for the program's directory and adds a trailing slash, or
 * gives "./" when it cannot.
 */
#include "platform/app_dir.h"

#include <filesystem>

namespace platform {

std::string GetAppDir() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  std::string directory = executable.parent_path().string();
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace platform
