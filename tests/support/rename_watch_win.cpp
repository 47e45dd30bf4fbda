#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"
#include "tests/support/rename_watch.h"

namespace testing_support {

namespace {

// The marker's names, which no test gives its files, and how long its rename
// may take to arrive.
constexpr std::wstring_view kMark = L"~rename-watch-mark";
constexpr std::wstring_view kMarked = L"~rename-watch-marked";
constexpr DWORD kMarkerWaitMs = 30'000;

[[noreturn]] void ThrowLastError(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

// One read of the directory's changes is always pending; what it brings is
// counted when the test asks, and the next read is issued. Changes that come
// while no read is pending are kept by the system for the handle.
struct RenameWatch::Reading {
  std::wstring path;
  platform::ScopedHandle directory;
  platform::ScopedHandle done;  // signalled when the pending read completes
  OVERLAPPED overlapped{};
  alignas(DWORD) std::array<char, 64 * 1024> buffer{};

  void Issue() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done.get();
    if (!ReadDirectoryChangesW(directory.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                               FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &overlapped,
                               nullptr)) {
      ThrowLastError("ReadDirectoryChangesW");
    }
  }
};

RenameWatch::RenameWatch(const std::string& directory) : reading_(std::make_unique<Reading>()) {
  reading_->path = platform::WideFromAnsi(directory);
  reading_->directory.Reset(
      CreateFileW(reading_->path.c_str(), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!reading_->directory.valid()) ThrowLastError("opening " + directory + " to watch");
  reading_->done.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!reading_->done.valid()) ThrowLastError("CreateEventW");
  reading_->Issue();
}

RenameWatch::~RenameWatch() {
  // The pending read writes into the buffer until it is cancelled.
  DWORD ignored = 0;
  if (CancelIoEx(reading_->directory.get(), &reading_->overlapped) ||
      GetLastError() != ERROR_NOT_FOUND) {
    GetOverlappedResult(reading_->directory.get(), &reading_->overlapped, &ignored, TRUE);
  }
}

int RenameWatch::RenamesOnto(std::string_view name) {
  Reading& reading = *reading_;
  // The changes may reach the watch a moment after the calls that made them
  // returned (under Wine they come through its server), but they come in
  // order: a rename of a marker file made now arrives after all of them.
  const std::wstring mark = reading.path + L"\\" + std::wstring(kMark);
  const std::wstring marked = reading.path + L"\\" + std::wstring(kMarked);
  platform::ScopedHandle file(CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) ThrowLastError("making the watch's marker");
  if (!file.Close()) ThrowLastError("closing the watch's marker");
  if (!MoveFileExW(mark.c_str(), marked.c_str(), 0)) ThrowLastError("renaming the marker");
  bool marker_seen = false;
  while (!marker_seen) {
    DWORD got = 0;
    if (WaitForSingleObject(reading.done.get(), kMarkerWaitMs) != WAIT_OBJECT_0) {
      throw std::runtime_error("the watch's marker did not arrive");
    }
    if (!GetOverlappedResult(reading.directory.get(), &reading.overlapped, &got, FALSE)) {
      ThrowLastError("reading the directory's changes");
    }
    // A read that completes empty means the system's own buffer overflowed.
    if (got == 0) throw std::runtime_error("the directory's changes overflowed");
    for (DWORD at = 0;;) {
      FILE_NOTIFY_INFORMATION change;
      std::memcpy(&change, reading.buffer.data() + at, sizeof change);
      if (change.Action == FILE_ACTION_RENAMED_NEW_NAME) {
        const auto* text = reinterpret_cast<const wchar_t*>(
            reading.buffer.data() + at + offsetof(FILE_NOTIFY_INFORMATION, FileName));
        const std::wstring_view renamed(text, change.FileNameLength / sizeof(wchar_t));
        if (renamed == kMarked) {
          marker_seen = true;
        } else if (renamed != kMark) {
          ++renames_[platform::AnsiFromWide(renamed)];
        }
      }
      if (change.NextEntryOffset == 0) break;
      at += change.NextEntryOffset;
    }
    reading.Issue();
  }
  if (!DeleteFileW(marked.c_str())) ThrowLastError("removing the marker");
  const auto found = renames_.find(name);
  return found == renames_.end() ? 0 : found->second;
}

}  // namespace testing_support
