#pragma once

namespace platform {

// The POSIX sources' owner of a file descriptor (and of the POSIX-only tools
// and tests); what other layers hold is a Directory or a File.
//
// Owns one file descriptor and closes it when it goes, so that no way out of
// a function, an exception included, leaves a descriptor open. Move-only:
// exactly one object closes a given descriptor.
//
// Closing from the destructor or Reset() keeps errno as it was, so a caller
// may clean up between a failing call and the report of its errno.
class ScopedFd {
 public:
  ScopedFd() = default;
  // Takes ownership of fd; a negative fd means none.
  explicit ScopedFd(int fd) noexcept : fd_(fd) {}
  ~ScopedFd() { Reset(); }

  ScopedFd(ScopedFd&& other) noexcept : fd_(other.Release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it; this object then holds none.
  [[nodiscard]] int Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor held, if any, and takes fd instead.
  void Reset(int fd = -1) noexcept;

  // Closes the descriptor now, for a caller that must know whether the close
  // succeeded (a close can report a write that failed). False with errno as
  // close(2) set it; true when it closed or none was held. The descriptor is gone either way: Linux
  // frees it even when close fails, so it is never closed twice.
  [[nodiscard]] bool Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace platform
