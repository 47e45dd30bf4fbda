#include <system_error>
#include <utility>

#include "platform/directory_win.h"
#include "platform/file_win.h"
#include "platform/handle_io_win.h"
#include "platform/held_file_win.h"
#include "platform/replacement_file.h"
#include "platform/replacement_name.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

[[noreturn]] void Refuse(std::errc error, const std::string& what) {
  throw std::system_error(std::make_error_code(error), what);
}

// Whether `leaf` in directory may be replaced: it does not exist, or it is
// a file on a disk, or a link (which is replaced itself). A directory
// (EISDIR, as on POSIX systems) or a device such as "NUL" or "COM1"
// (EINVAL) is refused, as are a name that ends in a separator and one the
// system cannot look at. Throws std::system_error.
void CheckReplaceable(const std::wstring& path, const std::string& leaf,
                      const std::string& target) {
  if (leaf.empty()) Refuse(std::errc::is_a_directory, target);
  // No access asked: this looks, and does not stand in the way of the
  // application or of the rename.
  const ScopedHandle existing(CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!existing.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return;
    ThrowWindowsError(error, target);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(existing.get(), &info)) {
    // A device has no such information.
    if (GetFileType(existing.get()) != FILE_TYPE_DISK) {
      Refuse(std::errc::invalid_argument, target + ": not a regular file");
    }
    ThrowLastError(target);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Refuse(std::errc::is_a_directory, target);
  }
  if (GetFileType(existing.get()) != FILE_TYPE_DISK) {
    Refuse(std::errc::invalid_argument, target + ": not a regular file");
  }
}

}  // namespace

ReplacementFile::ReplacementFile(const PathBeneath& target, FreeSpace free_space,
                                 std::string_view kept_unique, ProtectedFiles protect,
                                 Placement placement)
    : target_(target.Text()), protect_(std::move(protect)), placement_(placement) {
  ParentDirectory parent = OpenParentBeneath(target);
  directory_ = std::move(parent.directory);
  leaf_ = std::move(parent.leaf);
  CheckReplaceable(NativePathIn(PathOf(directory_), leaf_), leaf_, target_);
  protect_.RefuseIfProtected(directory_, leaf_, target_);

  // The new file takes the access rules the directory hands down, as a file
  // made there does. Others may read it (the download is read back behind
  // its writer) but not write it or take it away.
  ScopedHandle handle;
  if (!kept_unique.empty()) {
    // The kept part as it is, or a new one; a link in its place is opened
    // as itself and refused.
    temporary_name_ = ReplacementName(leaf_, kept_unique);
    handle.Reset(CreateFileW(NativePathIn(PathOf(directory_), temporary_name_).c_str(),
                             GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) {
      const DWORD error = GetLastError();
      const std::string path = temporary_path();
      temporary_name_.clear();
      ThrowWindowsError(error, path);
    }
    LARGE_INTEGER end{};
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !SetFilePointerEx(handle.get(), LARGE_INTEGER{}, &end, FILE_END)) {
      temporary_name_.clear();
      Refuse(std::errc::invalid_argument, target_ + ": its kept part is no regular file");
    }
    size_ = end.QuadPart;
    kept_ = true;
  }
  // Like mkstemp: a fresh name until one is free.
  for (int attempt = 0; !handle.valid(); ++attempt) {
    temporary_name_ = ReplacementName(leaf_, FreshUniquePart());
    handle.Reset(CreateFileW(NativePathIn(PathOf(directory_), temporary_name_).c_str(),
                             GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = GetLastError();
    if (!handle.valid() && (error != ERROR_FILE_EXISTS || attempt == 100)) {
      const std::string path = temporary_path();
      temporary_name_.clear();
      ThrowWindowsError(error, path);
    }
  }
  file_ = FileOf(std::move(handle));
  try {
    if (free_space == FreeSpace::kKeepReserve) reserve_.emplace(directory_);
  } catch (...) {
    // The destructor does not run for a constructor that throws; a kept
    // part that holds bytes stays for a later run.
    file_ = File();
    if (!kept_ || size_ == 0) directory_.RemoveFile(temporary_name_);
    throw;
  }
}

void ReplacementFile::TruncateTo(std::int64_t length) {
  if (length >= size_) return;
  LARGE_INTEGER at{};
  at.QuadPart = length;
  if (!SetFilePointerEx(HandleOf(file_), at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(HandleOf(file_))) {
    ThrowLastError(temporary_path());
  }
  size_ = length;
}

void ReplacementFile::Write(std::string_view bytes) {
  if (reserve_) reserve_->Claim(bytes.size());
  if (!WriteAll(HandleOf(file_), bytes)) ThrowLastError(temporary_path());
  size_ += static_cast<std::int64_t>(bytes.size());
}

void ReplacementFile::PutInPlace() {
  if (!FlushFileBuffers(HandleOf(file_))) ThrowLastError(temporary_path());
  if (!file_.native().handle.Close()) ThrowLastError(temporary_path());

  // What took the target's place while the content was written is looked at
  // again: a directory made meanwhile is not replaced either.
  const std::wstring target = NativePathIn(PathOf(directory_), leaf_);
  CheckReplaceable(target, leaf_, target_);
  protect_.RefuseIfProtected(directory_, leaf_, target_);
  // Write-through: the call returns once the new entry is on disk, which
  // on POSIX systems syncing the directory ensures. A target (or the
  // temporary file) that another program holds open without letting it go
  // is waited for a short while (RetryWhileHeld); one still held then is
  // not replaced: it keeps its old bytes, and the temporary file goes with
  // this object.
  const std::wstring temporary = NativePathIn(PathOf(directory_), temporary_name_);
  const auto put_in_place = [&] {
    if (MoveFileExW(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    // Windows refuses a read-only target with access denied too, which no
    // wait changes.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    SetLastError(error == ERROR_ACCESS_DENIED && read_only ? ERROR_FILE_READ_ONLY : error);
    return false;
  };
  if (placement_ == Placement::kRunningProgram) {
    PutInPlaceOfRunningProgram(temporary, target);
  } else if (!RetryWhileHeld(put_in_place)) {
    ThrowFileError(GetLastError(), target_);
  }
  committed_ = true;
}

void ReplacementFile::PutInPlaceOfRunningProgram(const std::wstring& temporary,
                                                 const std::wstring& target) {
  // The running image goes aside under a name of the temporary pattern, and
  // the new file takes its name at once: a run killed in between leaves the
  // old program aside and the new one complete beside it.
  const std::wstring aside =
      NativePathIn(PathOf(directory_), ReplacementName(leaf_, FreshUniquePart()));
  // Either rename waits out a file another program holds for a moment, as
  // a scanner does the new program.
  const bool moved_aside = RetryWhileHeld(
      [&] { return MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
  if (!moved_aside && GetLastError() != ERROR_FILE_NOT_FOUND) {
    ThrowFileError(GetLastError(), target_);
  }
  if (!RetryWhileHeld([&] {
        return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
      })) {
    const DWORD error = GetLastError();
    if (moved_aside) MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    ThrowFileError(error, target_);
  }
}

}  // namespace platform
