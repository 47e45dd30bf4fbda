#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// Whole reads and writes on a POSIX file descriptor, for the POSIX sources
// and the POSIX-only tools. A read or write may move fewer bytes than asked
// (a pipe, a terminal) or be cut short by a signal (EINTR); these go on
// until everything is moved, so no caller writes that loop again.

// Reads from fd into buffer until `size` bytes are read or the file ends:
// how many were read, fewer than `size` only at the end of the file. Nothing
// when a read fails, with errno as it set it.
std::optional<std::size_t> ReadAll(int fd, char* buffer, std::size_t size) noexcept;

// Writes all of bytes to fd. False when a write fails, with errno as it set
// it (EAGAIN, say, for a full non-blocking pipe), or takes nothing (EIO).
bool WriteAll(int fd, std::string_view bytes) noexcept;

}  // namespace platform
