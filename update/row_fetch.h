#pragma once

#include <optional>
#include <string>

#include "platform/path_beneath.h"
#include "platform/protected_files.h"
#include "platform/replacement_file.h"
#include "update/compressed_body.h"
#include "update/expected_body.h"
#include "update/update_context.h"
#include "update/window_operations.h"

namespace update {

// Why a row whose Name is no UTF-8 text is refused where the system's names
// are UTF-8: written as it is, it would be a name the site never meant.
inline constexpr char kNotUtf8NameReason[] =
    "the name is not UTF-8 text, as this system's file names are: the site looks like one for "
    "Windows clients (names in code page 936)";

// What fetching a ticked row of the update list takes: its address, its
// target beneath the program directory and the body its manifest entry
// describes.
struct RowFetch {
  std::string url;
  platform::PathBeneath target;
  ExpectedBody expected;
  // The compressed copy to fetch instead, when the row offers one with a
  // valid ZstdBytes, its body is bound by SHA256 and Bytes, and this build
  // decodes zstd.
  std::optional<CompressedBody> compressed;
  // The patch to try first, on the same terms, when the row offers one with
  // a valid PatchBase and PatchBytes.
  std::optional<PatchBody> patch;
  // The updater's own files, which the target may not be by any name: the
  // name rule (ReservedNameProblem) refuses the plain spellings early, and
  // this refuses the target as it is met on the disk.
  platform::ProtectedFiles protect;
  // kRunningProgram for the row that replaces the updater's own program.
  platform::ReplacementFile::Placement placement = platform::ReplacementFile::Placement::kOver;
};

// The fetch that `row` asks for, or nothing when the row may not be fetched
// at all: its name names no place inside the program directory or one of
// the updater's own (ReservedNameProblem), or it is no UTF-8 text where the
// system's names are (kNotUtf8NameReason), or, on Windows, one Windows
// cannot hold as it is written (WindowsNameProblem), or the record section of its name
// would not read back in the context's code page, or its SHA256 or Bytes is
// malformed, or, with trusted keys, missing, or, for the row named as the
// updater's own program, missing in any build. Then, given
// `refusal`, says which of these in it.
std::optional<RowFetch> RowFetchOf(const UpdateRow& row, const UpdateContext& context,
                                   std::string* refusal = nullptr);

}  // namespace update
