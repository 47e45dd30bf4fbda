#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/directory_win.h"
#include "platform/path_beneath.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// ".." would leave the root (EXDEV, as on POSIX systems).
[[noreturn]] void RefuseParentStep(const std::string& what) {
  throw std::system_error(std::make_error_code(std::errc::cross_device_link), what);
}

// The parts of a relative name (`text`, UTF-16: split only once converted,
// so that the second byte of a double-byte character is never taken for a
// separator and no separator hides inside a part), at "/" and "\". Empty
// and "." parts are dropped; ".." is refused (EXDEV, with `what`).
std::vector<std::wstring> Parts(const std::wstring& text, const std::string& what) {
  std::vector<std::wstring> parts;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of(L"/\\", begin);
    if (end == std::wstring::npos) end = text.size();
    std::wstring part = text.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") RefuseParentStep(what);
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
  const std::string what(relative);
  const std::vector<std::wstring> parts = Parts(WideFromAnsi(relative), what);
  return Walk(OpenNativeDirectory(PathOf(root), false, what), parts, what);
}

ParentDirectory OpenParentBeneath(const PathBeneath& path) {
  const std::string what = path.Text();
  const std::wstring name = WideFromAnsi(path.name);
  const auto separator = name.find_last_of(L"/\\");
  const std::wstring leaf = separator == std::wstring::npos ? name : name.substr(separator + 1);
  const std::vector<std::wstring> parts =
      Parts(separator == std::wstring::npos ? L"" : name.substr(0, separator), what);
  if (leaf == L"..") RefuseParentStep(what);
  ParentDirectory parent;
  // "" (a name that ends in a separator) and "." name a directory, which a
  // caller refuses as the last part, as on POSIX systems.
  parent.leaf = leaf == L"." ? "" : AnsiFromWide(leaf);
  parent.directory = Walk(Directory::Open(path.root), parts, what);
  return parent;
}

}  // namespace platform
