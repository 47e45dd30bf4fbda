#pragma once

// What the Windows sources of platform/ know of a Directory: the handle
// inside it and the path it was found at. Included by those sources (and
// Windows tests) only.

#include <string>

#include "platform/directory.h"
#include "platform/scoped_handle_win.h"

namespace platform {

// Windows names a file by its full path, not relative to an open directory.
// The handle is open without FILE_SHARE_DELETE, so while it lives the
// directory cannot be renamed, moved or removed, and `path`, the one the
// system gives for the handle (no junction or link in it), keeps leading to
// this directory.
struct Directory::Native {
  ScopedHandle handle;
  std::wstring path;
};

// Opens the directory at `path` (UTF-16, "\" between parts). With
// `refuse_reparse_point`, a junction or symbolic link at path is not
// followed and is refused (ERROR_CANT_ACCESS_FILE), as is any other reparse
// point. Anything but a directory is refused (ERROR_DIRECTORY). Throws
// std::system_error with `what`.
Directory OpenNativeDirectory(const std::wstring& path, bool refuse_reparse_point,
                              const std::string& what);

inline const std::wstring& PathOf(const Directory& directory) { return directory.native().path; }

}  // namespace platform
