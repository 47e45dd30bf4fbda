#include "update/row_fetch.h"

#include "platform/ini_content.h"
#include "update/file_name_rule.h"
#include "update/record.h"

namespace update {

std::optional<RowFetch> RowFetchOf(const UpdateRow& row, const UpdateContext& context,
                                   std::string* refusal) {
  const auto refuse = [&](const char* why) {
    if (refusal != nullptr) *refusal = row.caption + ": " + why;
    return std::nullopt;
  };
  // The name relative to the program directory, looked up beneath it, so
  // that no symbolic link on the way leads the file out of it.
  const std::optional<std::string> relative = TargetPath("", row.caption);
  if (!relative) return refuse("the name names no place inside the program directory");
  // A file whose record could not be found again would be fetched at every
  // run, and each time its record would grow by a section nobody reads.
  if (!platform::ini::SectionNameReadsBack(RecordKey(row.caption), context.code_page)) {
    return refuse("the record section of this name would not read back in this system's code page");
  }
  // With trusted keys the manifest was signed, and each file must be bound
  // to it by digest and length.
  const std::optional<ExpectedBody> expected =
      ExpectedBodyOf(row.sha256, row.bytes, !context.trusted_keys.empty());
  if (!expected)
    return refuse("its SHA256 or Bytes is malformed or, in a signed manifest, missing");
  return RowFetch{row.texts[UpdateRow::kAddress], platform::PathBeneath(context.app_dir, *relative),
                  *expected};
}

}  // namespace update
