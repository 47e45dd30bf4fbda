#pragma once

// What the Windows sources of platform/ know of a File: the handle inside
// it. Included by those sources only.

#include <memory>
#include <utility>

#include "platform/file.h"
#include "platform/scoped_handle_win.h"

namespace platform {

struct File::Native {
  ScopedHandle handle;
};

// A File owning handle, an open file (a valid handle).
inline File FileOf(ScopedHandle handle) {
  return File(std::make_unique<File::Native>(File::Native{std::move(handle)}));
}

inline HANDLE HandleOf(const File& file) { return file.native().handle.get(); }

}  // namespace platform
