#pragma once

// Files and child processes for the Windows tests, named in UTF-16 as the
// system's W functions take them.

#include <string>
#include <string_view>

#include "platform/scoped_handle_win.h"

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class WideTempDir {
 public:
  WideTempDir();
  ~WideTempDir();
  WideTempDir(const WideTempDir&) = delete;
  WideTempDir& operator=(const WideTempDir&) = delete;

  // The directory, without a trailing separator.
  const std::wstring& path() const { return path_; }
  // The directory as the updater names directories: in the ANSI code page,
  // "/" between parts, a trailing "/".
  std::string dir() const;
  std::wstring File(std::wstring_view name) const { return path_ + L"\\" + std::wstring(name); }

 private:
  std::wstring path_;
};

// Whole-file helpers; they throw std::runtime_error when the file cannot be
// read or written.
std::string ReadWideFile(const std::wstring& path);
void WriteWideFile(const std::wstring& path, std::string_view bytes);
bool WideFileExists(const std::wstring& path);

// A child process, ended and waited for when the object goes.
class ChildProcess {
 public:
  // Starts `program` with `arguments` (one command line, quoted as needed).
  // Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::wstring& program, const std::wstring& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.get(); }

 private:
  platform::ScopedHandle process_;
  DWORD id_ = 0;
};

// The program that tests start as a stand-in for the application
// (holder_win.cpp): copied to `path` under the name the test needs.
void CopyHolderProgram(const std::wstring& path);
// The stand-in with a window that is asked to close
// (closing_application_win.cpp), copied the same way.
void CopyClosingApplication(const std::wstring& path);

}  // namespace testing_support
