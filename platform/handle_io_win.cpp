#include "platform/handle_io_win.h"

#include <algorithm>

namespace platform {
namespace {

// The most one call is asked to move.
constexpr std::size_t kLargestCall = 1u << 30;

DWORD CallSize(std::size_t size) { return static_cast<DWORD>(std::min(size, kLargestCall)); }

}  // namespace

std::optional<std::size_t> ReadAll(HANDLE file, char* buffer, std::size_t size) noexcept {
  std::size_t have = 0;
  while (have < size) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + have, CallSize(size - have), &got, nullptr)) {
      // The writing end of a pipe closed: its end, as for a file.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return std::nullopt;
    }
    if (got == 0) break;
    have += got;
  }
  return have;
}

bool WriteAll(HANDLE file, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), CallSize(bytes.size()), &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);  // nothing taken: it would never end
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace platform
