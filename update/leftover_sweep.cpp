#include "update/leftover_sweep.h"

#include <string>
#include <utility>

#include "platform/file_name_spelling.h"
#include "platform/replacement_name.h"

namespace update {

int RemoveLeftovers(const platform::Directory& directory, const KeptParts& kept) noexcept {
  int removed = 0;
  try {
    const auto ours = [](std::string_view name) {
      return platform::IsReplacementName(name) || !platform::KeptPartDigest(name).empty();
    };
    for (const std::string& name : directory.RegularFiles(ours)) {
      const std::string_view digest = platform::KeptPartDigest(name);
      if (!digest.empty()) {
        // A part whose age cannot be told is taken for a new one.
        const std::int64_t modified = directory.ModifiedSeconds(name).value_or(kept.now);
        if (kept.Keeps(digest, modified)) continue;
      }
      if (directory.RemoveFile(name)) ++removed;
    }
  } catch (...) {
    // No memory to list the names: the rest stays for the next pass.
  }
  return removed;
}

int RemoveOldPrograms(const platform::Directory& directory, std::string_view program) noexcept {
  int removed = 0;
  try {
    // The temporary names of the program itself only: not those of another
    // file whose name begins with the program's, and not a kept part, which
    // a later pass goes on from or sweeps by its own rules.
    const auto left_by_update = [program](std::string_view name) {
      const std::string_view replaced = platform::ReplacedFileName(name);
      return !replaced.empty() &&
             platform::SameFileName(replaced, program, platform::kNativeFileNameSpelling);
    };
    for (const std::string& name : directory.RegularFiles(left_by_update)) {
      if (directory.RemoveFile(name)) {
        ++removed;
      } else {
        directory.RemoveFileAtRestart(name);
      }
    }
  } catch (...) {
    // No memory to list the names: they stay for the next start.
  }
  return removed;
}

void LeftoverSweep::Before(const platform::PathBeneath& path) noexcept {
  try {
    // The pass names most directories many times over, by the same text;
    // a text met before names a directory cleared before. (Should the
    // directory it names have changed meanwhile, the new one keeps its
    // leftovers until the next pass: this sweep never clears a directory
    // twice.)
    const std::size_t last_slash = path.name.rfind('/');
    std::string text =
        path.root + '\0' + path.name.substr(0, last_slash == std::string::npos ? 0 : last_slash);
    if (swept_texts_.contains(text)) return;
    const platform::ParentDirectory parent = platform::OpenParentBeneath(path);
    // A directory is known by its identity, not by the text that named it:
    // "sub/x", "./sub/x" and a link to "sub" reach one directory, and a
    // second sweep there would remove a temporary file that this pass is
    // still writing.
    const platform::DirectoryIdentity identity = parent.directory.Identity();
    swept_texts_.insert(std::move(text));
    if (!swept_.insert(identity).second) return;
    RemoveLeftovers(parent.directory, kept_);
  } catch (...) {
    // A directory that cannot be reached or identified beneath the root is
    // passed over, as is everything when there is no memory for the
    // bookkeeping.
  }
}

}  // namespace update
