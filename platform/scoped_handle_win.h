#pragma once

// The Windows sources' owner of a kernel handle (and of the Windows-only
// tests); what other layers hold is a Directory, a File or a ProcessEntry.
// Included by those sources only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {

// Owns one handle and closes it when it goes, so that no way out of a
// function, an exception included, leaves a handle open. Move-only: exactly
// one object closes a given handle. Both of the system's ways of saying "no
// handle" (null, from OpenProcess; INVALID_HANDLE_VALUE, from CreateFileW
// and CreateToolhelp32Snapshot) mean none.
//
// Closing from the destructor or Reset() keeps the thread's last error as
// it was, so a caller may clean up between a failing call and its report.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) noexcept : handle_(IsHandle(handle) ? handle : nullptr) {}
  ~ScopedHandle() { Reset(); }

  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != nullptr; }

  // Gives the handle up without closing it; this object then holds none.
  [[nodiscard]] HANDLE Release() noexcept {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

  // Closes the handle held, if any, and takes handle instead.
  void Reset(HANDLE handle = nullptr) noexcept {
    if (!IsHandle(handle)) handle = nullptr;
    if (handle_ != nullptr && handle_ != handle) {
      const DWORD saved = GetLastError();
      CloseHandle(handle_);
      SetLastError(saved);
    }
    handle_ = handle;
  }

  // Closes the handle now, for a caller that must know whether the close
  // succeeded. False with the last error as CloseHandle set it; true when it
  // closed or none was held. The handle is gone either way.
  [[nodiscard]] bool Close() noexcept {
    HANDLE handle = Release();
    return handle == nullptr || CloseHandle(handle) != 0;
  }

 private:
  static bool IsHandle(HANDLE handle) noexcept {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }

  HANDLE handle_ = nullptr;
};

// Owns a directory listing of FindFirstFileW, closed by FindClose.
class ScopedFind {
 public:
  explicit ScopedFind(HANDLE find) noexcept : find_(find) {}
  ~ScopedFind() {
    if (valid()) FindClose(find_);
  }
  ScopedFind(const ScopedFind&) = delete;
  ScopedFind& operator=(const ScopedFind&) = delete;

  HANDLE get() const noexcept { return find_; }
  bool valid() const noexcept { return find_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE find_;
};

}  // namespace platform
