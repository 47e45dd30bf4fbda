#include "update/row_fetch.h"

#include "update/file_name_rule.h"
#include "update/reserved_names.h"

namespace update {

std::optional<RowFetch> RowFetchOf(const UpdateRow& row, const UpdateContext& context) {
  // The name relative to the program directory, looked up beneath it, so
  // that no symbolic link on the way leads the file out of it.
  const std::optional<std::string> relative = TargetPath("", row.caption);
  if (!relative) return std::nullopt;
  // Nor may a row write over the updater's own files, in any build.
  const std::string_view program = context.program_name;
  if (!ReservedNameProblem(row.caption, {&program, 1}, platform::kNativeFileNameSpelling).empty()) {
    return std::nullopt;
  }
  // With trusted keys the manifest was signed, and each file must be bound
  // to it by digest and length.
  const std::optional<ExpectedBody> expected =
      ExpectedBodyOf(row.sha256, row.bytes, !context.trusted_keys.empty());
  if (!expected) return std::nullopt;
  return RowFetch{row.texts[UpdateRow::kAddress], platform::PathBeneath(context.app_dir, *relative),
                  *expected};
}

}  // namespace update
