#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/directory.h"

namespace platform {

// An open file, closed when it goes. Move-only; a moved-from or default-made
// File holds none.
class File {
 public:
  // The system's handle of the file, defined by the system's source
  // (file_posix.h); only platform's own sources look inside.
  struct Native;

  File() noexcept;
  explicit File(std::unique_ptr<Native> native) noexcept;
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the file `name` in `directory` for reading. Throws
  // std::system_error.
  static File OpenForReading(const Directory& directory, const std::string& name);

  bool valid() const noexcept { return native_ != nullptr; }
  const Native& native() const noexcept { return *native_; }
  Native& native() noexcept { return *native_; }

  // Reads up to `size` bytes from `offset` on into buffer, without moving
  // the file's position; gives how many it read, 0 at the end of the file.
  // Throws std::system_error.
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace platform
