/*
 * Holds the shared parts of ReplacementFile (the destructor's cleanup, both Commit forms and path
 * text) plus DirectorySyncs. Commit syncs the directory at once, or hands it to a DirectorySyncs,
 * which keeps one entry per directory identity and syncs them together later.
 */
#include "platform/replacement_file.h"

#include <utility>

namespace platform {

ReplacementFile::ReplacementFile(const PathBeneath& target, FreeSpace free_space,
                                 ProtectedFiles protect, Placement placement)
    : ReplacementFile(target, free_space, std::string_view(), std::move(protect), placement) {}

ReplacementFile::~ReplacementFile() {
  // Closed before its temporary name is removed.
  file_ = File();
  if (committed_ || temporary_name_.empty() || (kept_ && size_ > 0)) return;
  directory_.RemoveFile(temporary_name_);
}

void ReplacementFile::HoldRoom(std::uint64_t bytes) {
  if (reserve_) reserve_->HoldRoom(bytes);
}

void ReplacementFile::Commit() {
  PutInPlace();
  // The rename is durable only once the directory entry is on disk.
  directory_.SyncEntries(target_);
}

void ReplacementFile::Commit(DirectorySyncs& later) {
  PutInPlace();
  later.Add(std::move(directory_), target_);
}

void DirectorySyncs::Add(Directory directory, const std::string& what) {
  const DirectoryIdentity identity = directory.Identity();
  for (const Pending& pending : pending_) {
    if (pending.identity == identity) return;
  }
  pending_.push_back({identity, std::move(directory), what});
}

void DirectorySyncs::Sync() {
  // Moved out first, so the list is forgotten even when a sync throws.
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  for (const Pending& each : pending) each.directory.SyncEntries(each.what);
}

std::string ReplacementFile::temporary_path() const {
  // For example, target "a/b.txt" with leaf "b.txt" keeps "a/".
  return target_.substr(0, target_.size() - leaf_.size()) + temporary_name_;
}

}  // namespace platform
