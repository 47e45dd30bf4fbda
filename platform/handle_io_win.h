#pragma once

// Whole reads and writes on a Windows file handle, for the Windows sources
// and tests: the counterpart of descriptor_io.h. One ReadFile or WriteFile
// moves at most a DWORD's worth and may move less (a pipe); these go on
// until everything is moved.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/scoped_handle_win.h"

namespace platform {

// Reads from the file's position into buffer until `size` bytes are read or
// the file ends: how many were read, fewer than `size` only at the end.
// Nothing when a read fails, with the last error as it set it.
std::optional<std::size_t> ReadAll(HANDLE file, char* buffer, std::size_t size) noexcept;

// Writes all of bytes at the file's position. False when a write fails,
// with the last error as it set it, or takes nothing (ERROR_WRITE_FAULT).
bool WriteAll(HANDLE file, std::string_view bytes) noexcept;

}  // namespace platform
