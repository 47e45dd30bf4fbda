#include "update/row_fetch.h"

#include <utility>
#include <vector>

#include "platform/utf8_text.h"
#include "update/built_in_names.h"
#include "update/file_name_rule.h"
#include "update/manifest_file_keys.h"
#include "update/record.h"
#include "update/reserved_names.h"
#include "update/windows_file_names.h"

namespace update {

namespace {

std::optional<RowFetch> Refuse(std::string* refusal, std::string reason) {
  if (refusal != nullptr) *refusal = std::move(reason);
  return std::nullopt;
}

// The files of the updater's own in the program directory; the program's
// file among them unless the row is the one that replaces it.
platform::ProtectedFiles OwnFiles(const UpdateContext& context, bool with_program) {
  std::vector<std::string> names = {kRecordName, kManifestCopyName};
  if (with_program && !context.program_name.empty()) names.push_back(context.program_name);
  return platform::ProtectedFiles(context.app_dir, std::move(names));
}

}  // namespace

std::optional<RowFetch> RowFetchOf(const UpdateRow& row, const UpdateContext& context,
                                   std::string* refusal) {
  // The name relative to the program directory, looked up beneath it, so
  // that no symbolic link on the way leads the file out of it.
  const std::optional<std::string> relative = TargetPath(row.caption, context.code_page);
  if (!relative) return Refuse(refusal, "the name names no place inside the program directory");
  if (context.names_in_utf8 && !platform::IsUtf8(row.caption)) {
    return Refuse(refusal, kNotUtf8NameReason);
  }
  // Nor may a row write over the updater's own files, in any build.
  const std::string_view program = context.program_name;
  if (std::string own = ReservedNameProblem(row.caption, {&program, 1},
                                            platform::kNativeFileNameSpelling, context.code_page);
      !own.empty()) {
    return Refuse(refusal, std::move(own));
  }
  // A name Windows would take for a device, another file or no name at all
  // is known before the request.
  if constexpr (platform::kNativeFileNameSpelling == platform::FileNameSpelling::kWindows) {
    if (std::string problem = WindowsNameProblem(*relative, context.code_page); !problem.empty()) {
      return Refuse(refusal, std::move(problem));
    }
  }
  if (!RecordReadsBack(row.caption, context.code_page)) {
    return Refuse(refusal,
                  "the record section of this name would not read back in this system's code page");
  }
  // With trusted keys the manifest was signed, and each file must be bound
  // to it by digest and length.
  const std::optional<ExpectedBody> expected =
      ExpectedBodyOf(row.sha256, row.bytes, !context.trusted_keys.empty());
  if (!expected) {
    return Refuse(refusal, context.trusted_keys.empty()
                               ? "its SHA256 or Bytes is malformed"
                               : "its SHA256 or Bytes is missing or malformed");
  }
  // The row named exactly as the updater's program replaces it, as long as
  // the body is bound to the manifest by digest and length (and with trusted
  // keys the check took only a manifest signed by one of them). Any other
  // name that reaches the program is refused, at the latest by identity.
  const bool own_program = NamesOwnProgram(row.caption, program, platform::kNativeFileNameSpelling);
  if (own_program && (!expected->sha256 || !expected->bytes)) {
    return Refuse(refusal,
                  "the updater's own program is replaced only when its SHA256 and Bytes are given");
  }
  RowFetch fetch{row.texts[UpdateRow::kAddress],
                 platform::PathBeneath(context.app_dir, *relative),
                 *expected,
                 std::nullopt,
                 std::nullopt,
                 OwnFiles(context, !own_program),
                 own_program ? platform::ReplacementFile::Placement::kRunningProgram
                             : platform::ReplacementFile::Placement::kOver};
#if UPDATER_WITH_ZSTD
  // A copy is taken only where what it decodes to can be held to a digest
  // and a length; a malformed ZstdBytes leaves the plain file.
  if (!expected->sha256 || !expected->bytes) return fetch;
  const BytesKey zstd_bytes = ParseBytesKey(row.zstd_bytes);
  if (!row.zstd_url.empty() && zstd_bytes.state == FileKeyState::kValid) {
    fetch.compressed = CompressedBody{row.zstd_url, zstd_bytes.bytes};
  }
  const Sha256Key patch_base = ParseSha256Key(row.patch_base);
  const BytesKey patch_bytes = ParseBytesKey(row.patch_bytes);
  if (!row.patch_url.empty() && patch_base.state == FileKeyState::kValid &&
      patch_bytes.state == FileKeyState::kValid) {
    fetch.patch = PatchBody{patch_base.digest, CompressedBody{row.patch_url, patch_bytes.bytes}};
  }
#endif
  return fetch;
}

}  // namespace update
