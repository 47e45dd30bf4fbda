#include "platform/path_beneath.h"

#include <utility>

namespace platform {

PathBeneath::PathBeneath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    root = ".";
    name = path;
  } else {
    // The root directory keeps its "/": "/" alone, or on Windows "C:/",
    // where "C:" would be the drive's current directory.
    const bool drive_root = slash == 2 && path[1] == ':';
    root = slash == 0 || drive_root ? path.substr(0, slash + 1) : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

PathBeneath::PathBeneath(std::string root_directory, std::string relative_name)
    : root(std::move(root_directory)), name(std::move(relative_name)) {}

std::string PathBeneath::Text() const {
  if (root.empty() || root.back() == '/') return root + name;
  return root + "/" + name;
}

}  // namespace platform
