#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/directory.h"
#include "platform/path_beneath.h"
#include "update/kept_part.h"

namespace update {

// Removes the temporary files that a killed run left beside the files it was
// replacing: a run that dies in a download or a record write leaves its
// temporary file, and nothing else would ever remove it. Only names of the
// updater's own pattern (platform/replacement_name.h) are touched, and only
// regular files.
//
// A kept part (kept_part.h), which a download cut short leaves on purpose,
// is removed only when `kept` says it no longer serves: its body is not
// listed, or it is old.
//
// One sweep serves one download pass: it clears each directory once, right
// before the pass first writes there. Removing is best effort and never
// throws; a directory that cannot be read is passed over, and the write that
// follows fails or not on its own.
class LeftoverSweep {
 public:
  explicit LeftoverSweep(KeptParts kept = {}) : kept_(std::move(kept)) {}

  // Clears the directory that `path` lies in, unless this sweep did already.
  // The directory is looked up as a replacement looks it up (beneath its
  // root, see platform::OpenParentBeneath), so that no symbolic link leads
  // the sweep out of the program directory.
  void Before(const platform::PathBeneath& path) noexcept;

 private:
  KeptParts kept_;
  std::set<platform::DirectoryIdentity> swept_;  // the directories cleared
  // The texts that named them, so that the same text again costs no lookup.
  std::set<std::string> swept_texts_;
};

// Removes the updater's temporary files directly in `directory`, and the
// kept parts that `kept` does not keep; gives how many it removed.
int RemoveLeftovers(const platform::Directory& directory, const KeptParts& kept = {}) noexcept;

// Removes what an earlier update of the updater's own program left beside
// it in `directory` (where the program named `program` lies): on Windows
// the old program, renamed aside while it ran
// (platform::ReplacementFile::Placement::kRunningProgram), and on any
// system the new one's temporary file of a run killed before it was in
// place. Both carry the temporary pattern on the program's name. A file
// that cannot be removed, as the old program still runs, is left to the
// system to remove at its next start where it can be asked to. Gives how
// many were removed; never throws.
int RemoveOldPrograms(const platform::Directory& directory, std::string_view program) noexcept;

}  // namespace update
