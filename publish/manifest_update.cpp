#include "publish/manifest_update.h"

#include <unordered_map>

#include "platform/ini_content.h"
#include "platform/ini_edit.h"
#include "publish/names_ignoring_case.h"
#include "publish/publish_error.h"
#include "publish/size_text.h"
#include "update/compressed_keys.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"

namespace publish {
namespace {

namespace ini = platform::ini;

// The date a changed file's section gets: today, or the section's own Date
// when that reads later (then the same Date with another SHA256 still counts
// as newer for a client that installed the earlier version).
std::string DateOfChangedFile(std::string_view old_date, const update::DateSettings& earlier,
                              const update::DateSettings& dates) {
  const update::DayCount today = dates.today();
  const std::optional<update::DayCount> before = update::TryTextToDate(old_date, earlier);
  if (!before || *before <= today) return update::DateToText(today, dates.format);
  return earlier.format == dates.format ? std::string(old_date)
                                        : update::DateToText(*before, dates.format);
}

// Checks that every file's section reads back, through the reader the
// updater uses, with the values it was given.
void CheckReadsBack(const std::string& manifest, std::span<const PublishedFile> files,
                    const std::vector<std::string>& section_of, platform::CodePage code_page) {
  const ini::Content content(manifest, code_page);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PublishedFile& file = files[i];
    const std::string& section = section_of[i];
    const update::Sha256Key sha256 =
        update::ParseSha256Key(content.Value(section, update::kSha256Key));
    const update::BytesKey bytes = update::ParseBytesKey(content.Value(section, update::kBytesKey));
    if (content.Value(section, update::kNameKey) != file.name ||
        content.Value(section, update::kUrlKey) != file.url ||
        sha256.state != update::FileKeyState::kValid ||
        update::Sha256Text(sha256.digest) != file.sha256 ||
        bytes.state != update::FileKeyState::kValid || bytes.bytes != file.bytes ||
        content.Value(section, update::kZstdUrlKey) != file.zstd_url ||
        (!file.zstd_url.empty() &&
         content.Value(section, update::kZstdBytesKey) != std::to_string(file.zstd_bytes)) ||
        content.Value(section, update::kPatchUrlKey) != file.patch_url ||
        (!file.patch_url.empty() &&
         (content.Value(section, update::kPatchBaseKey) != file.patch_base ||
          content.Value(section, update::kPatchBytesKey) != std::to_string(file.patch_bytes)))) {
      throw PublishError(file.name + ": its section [" + section +
                         "] would not read back as written; the earlier manifest may hold a "
                         "section the profile rules read otherwise");
    }
  }
}

// Gives a kept section the keys of the file's compressed copy and patch,
// touching only values that differ. Keys the file has no value for are
// emptied where the section has them: they described another version.
template <typename Value, typename Set>
void SetCompressedKeys(const PublishedFile& file, const Value& value, const Set& set) {
  const auto keep = [&](std::string_view key, const std::string& wanted) {
    if (value(key) != wanted) set(key, wanted);
  };
  const bool copy = !file.zstd_url.empty();
  keep(update::kZstdUrlKey, file.zstd_url);
  keep(update::kZstdBytesKey, copy ? std::to_string(file.zstd_bytes) : "");
  const bool patch = !file.patch_url.empty();
  keep(update::kPatchBaseKey, patch ? file.patch_base : "");
  keep(update::kPatchUrlKey, file.patch_url);
  keep(update::kPatchBytesKey, patch ? std::to_string(file.patch_bytes) : "");
}

}  // namespace

ManifestUpdate UpdateManifest(std::string_view old_manifest, std::span<const PublishedFile> files,
                              const update::DateSettings& dates, platform::CodePage code_page,
                              const std::optional<update::ShortDateFormat>& earlier_format) {
  const update::DateSettings earlier{earlier_format.value_or(dates.format), dates.today};
  const bool redate = !(earlier.format == dates.format);
  const std::string_view line_end = old_manifest.empty() ? "\r\n" : ini::LineEndOf(old_manifest);
  const ini::SectionSplit split = ini::SplitSections(old_manifest, code_page);
  const ini::Content before{std::string(old_manifest), code_page};

  std::unordered_map<std::string_view, std::size_t> file_by_name;
  for (std::size_t i = 0; i < files.size(); ++i) file_by_name.emplace(files[i].name, i);
  std::vector<std::string> section_of(files.size());
  std::vector<bool> listed(files.size(), false);
  auto section_names = NamesIgnoringCaseIn<NameSetIgnoringCase>(code_page);

  ManifestUpdate update;
  update.bytes.reserve(old_manifest.size() + files.size() * 200);
  update.bytes.append(split.preamble);
  for (const ini::SectionBytes& section : split.sections) {
    // A repeated header reads as the first of its name: its own keys are
    // never seen, so it goes.
    if (!section_names.emplace(section.name).second) continue;
    auto value = [&](std::string_view key) { return before.Value(section.name, key); };
    const std::string_view name = value(update::kNameKey);
    const auto file_at = file_by_name.find(name);
    if (file_at == file_by_name.end() || listed[file_at->second]) {
      update.changes.push_back(
          {FileChange::kRemoved, std::string(name), std::string(value(update::kSizeKey))});
      continue;
    }
    const PublishedFile& file = files[file_at->second];
    section_of[file_at->second] = section.name;
    listed[file_at->second] = true;

    std::string bytes(section.bytes);
    auto set = [&](std::string_view key, std::string_view new_value) {
      bytes = ini::WithValue(bytes, section.name, key, new_value, code_page);
    };
    ManifestChange change{FileChange::kUnchanged, file.name, SizeText(file.bytes), file.bytes};
    const update::Sha256Key old_sha256 = update::ParseSha256Key(value(update::kSha256Key));
    if (old_sha256.state == update::FileKeyState::kValid &&
        update::Sha256Text(old_sha256.digest) == file.sha256) {
      if (value(update::kUrlKey) != file.url) {
        set(update::kUrlKey, file.url);
        change.new_address = true;
      }
      const update::BytesKey old_bytes = update::ParseBytesKey(value(update::kBytesKey));
      if (old_bytes.state != update::FileKeyState::kValid || old_bytes.bytes != file.bytes) {
        set(update::kBytesKey, std::to_string(file.bytes));
      }
      // The same day for clients of another date format. A Date that did not
      // read before stays as it was, for verify to report.
      if (const auto day = update::TryTextToDate(value(update::kDateKey), earlier); redate && day) {
        set(update::kDateKey, update::DateToText(*day, dates.format));
      }
      SetCompressedKeys(file, value, set);
    } else {
      change.change = FileChange::kChanged;
      set(update::kDateKey, DateOfChangedFile(value(update::kDateKey), earlier, dates));
      set(update::kSizeKey, change.size_text);
      set(update::kUrlKey, file.url);
      set(update::kSha256Key, file.sha256);
      set(update::kBytesKey, std::to_string(file.bytes));
      SetCompressedKeys(file, value, set);
    }
    ini::AppendLines(update.bytes, bytes, line_end);
    update.changes.push_back(std::move(change));
  }

  const std::string today = update::DateToText(dates.today(), dates.format);
  std::size_t number = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (listed[i]) continue;
    const PublishedFile& file = files[i];
    std::string section;
    do {
      section = "File" + std::to_string(++number);
    } while (section_names.contains(section));
    section_names.insert(section);
    section_of[i] = section;

    const std::string size_text = SizeText(file.bytes);
    const std::string bytes = std::to_string(file.bytes);
    const std::string zstd_bytes = std::to_string(file.zstd_bytes);
    const std::string patch_bytes = std::to_string(file.patch_bytes);
    std::vector<ini::KeyValue> keys = {
        {update::kNameKey, file.name},     {update::kDateKey, today},
        {update::kSizeKey, size_text},     {update::kUrlKey, file.url},
        {update::kSha256Key, file.sha256}, {update::kBytesKey, bytes},
    };
    if (!file.zstd_url.empty()) {
      keys.push_back({update::kZstdUrlKey, file.zstd_url});
      keys.push_back({update::kZstdBytesKey, zstd_bytes});
    }
    if (!file.patch_url.empty()) {
      keys.push_back({update::kPatchBaseKey, file.patch_base});
      keys.push_back({update::kPatchUrlKey, file.patch_url});
      keys.push_back({update::kPatchBytesKey, patch_bytes});
    }
    ini::AppendLines(update.bytes, ini::SectionText(section, keys, line_end), line_end);
    update.changes.push_back({FileChange::kAdded, file.name, size_text, file.bytes});
  }

  CheckReadsBack(update.bytes, files, section_of, code_page);
  return update;
}

}  // namespace publish
