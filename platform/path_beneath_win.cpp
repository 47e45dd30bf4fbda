#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/directory_win.h"
#include "platform/path_beneath.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// The parts of a relative name, split at "/" and "\" once it is UTF-16, so
// that the second byte of a double-byte character is never taken for a
// separator and no separator hides inside a part. Empty and "." parts are
// dropped; ".." is refused (EXDEV).
std::vector<std::wstring> Parts(std::string_view relative) {
  const std::wstring text = WideFromAnsi(relative);
  std::vector<std::wstring> parts;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of(L"/\\", begin);
    if (end == std::wstring::npos) end = text.size();
    std::wstring part = text.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      throw std::system_error(std::make_error_code(std::errc::cross_device_link),
                              std::string(relative));
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Opens the parts one directory after another beneath `root`, each by the
// path the system gives for the one before, refusing junctions and links;
// with none, gives root.
Directory Walk(Directory root, const std::vector<std::wstring>& parts, const std::string& what) {
  Directory current = std::move(root);
  for (const std::wstring& part : parts) {
    current = OpenNativeDirectory(PathOf(current) + L"\\" + part, true, what);
  }
  return current;
}

}  // namespace

// Windows has no lookup beneath a handle; both ways of opening walk the
// parts, and neither follows a junction or link below the root.
Directory OpenDirectoryByWalk(const Directory& root, std::string_view relative) {
  const std::vector<std::wstring> parts = Parts(relative);
  const std::string what(relative);
  return Walk(OpenNativeDirectory(PathOf(root), false, what), parts, what);
}

ParentDirectory OpenParentBeneath(const PathBeneath& path) {
  std::vector<std::wstring> parts = Parts(path.name);
  // A name that ends in a separator names its directory: no last part.
  const bool ends_in_separator =
      !path.name.empty() && (path.name.back() == '/' || WideFromAnsi(path.name).back() == L'\\');
  ParentDirectory parent;
  if (!ends_in_separator && !parts.empty()) {
    parent.leaf = AnsiFromWide(parts.back());
    parts.pop_back();
  }
  parent.directory = Walk(Directory::Open(path.root), parts, path.Text());
  return parent;
}

}  // namespace platform
