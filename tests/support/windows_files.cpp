#include "tests/support/windows_files.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/wide_text_win.h"

namespace testing_support {
namespace {

std::wstring TempRoot() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::wstring root(buffer, length);
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  return root;
}

}  // namespace

WideTempDir::WideTempDir() {
  const std::wstring root = TempRoot();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = root + L"\\platform-test-" + std::to_wstring(random());
    if (CreateDirectoryW(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectoryW failed");
}

WideTempDir::~WideTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}

std::string WideTempDir::dir() const {
  std::wstring slashed = path_ + L"/";
  for (wchar_t& c : slashed) {
    if (c == L'\\') c = L'/';
  }
  return platform::AnsiFromWide(slashed);
}

std::string ReadWideFile(const std::wstring& path) {
  // Sharing every kind of access, so that a look at a file never stands in
  // the way of the code under test.
  const platform::ScopedHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw std::runtime_error("cannot open a file to read it");
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

void WriteWideFile(const std::wstring& path, std::string_view bytes) {
  const platform::ScopedHandle file(CreateFileW(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file.valid() ||
      !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("cannot write a file: error " + std::to_string(GetLastError()));
  }
}

bool WideFileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command_line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  }
  CloseHandle(started.hThread);
  process_.Reset(started.hProcess);
  id_ = started.dwProcessId;
}

ChildProcess::~ChildProcess() {
  if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), 10'000);
  }
}

namespace {

void CopyProgram(const char* program, const std::wstring& path) {
  if (!CopyFileW(platform::WideFromAnsi(program).c_str(), path.c_str(), FALSE)) {
    throw std::runtime_error(std::string("cannot copy ") + program);
  }
}

}  // namespace

void CopyHolderProgram(const std::wstring& path) { CopyProgram(HOLDER_PROGRAM_PATH, path); }

void CopyClosingApplication(const std::wstring& path) {
  CopyProgram(CLOSING_APPLICATION_PATH, path);
}

}  // namespace testing_support
