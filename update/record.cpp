#include "update/record.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/ini_content.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"

namespace update {

std::string RecordKey(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '.', '_');
  return key;
}

bool RecordReadsBack(std::string_view name, platform::CodePage code_page) {
  return platform::ini::SectionNameReadsBack(RecordKey(name), code_page);
}

namespace {

// A date text as a date: empty or invalid text gives default_date. As ReadDate.
DayCount DateOrDefault(std::string_view text, DayCount default_date,
                       const DateSettings& settings) noexcept {
  try {
    if (text.empty()) return default_date;
    return TryTextToDate(text, settings).value_or(default_date);
  } catch (const std::runtime_error&) {
    // The clock failed.
  } catch (const std::bad_alloc&) {
    // No memory for the text.
  } catch (...) {
    // Anything else is a programming error, such as an empty clock
    // (std::bad_function_call). The program ends here, with the exception
    // still active, so that the terminate handler names it.
    std::terminate();
  }
  return default_date;
}

}  // namespace

DayCount ReadDate(const platform::IniFile& file, std::string_view section, std::string_view key,
                  DayCount default_date, const DateSettings& settings) noexcept {
  try {
    return DateOrDefault(file.ReadString(section, key), default_date, settings);
  } catch (const std::bad_alloc&) {
    // No memory for the text.
  } catch (...) {
    std::terminate();
  }
  return default_date;
}

void RecordInstalled(platform::IniFile& record, std::string_view name, DayCount date,
                     const std::optional<platform::Sha256Digest>& sha256,
                     const ShortDateFormat& format) {
  const InstalledFile file{std::string(name), date, sha256};
  RecordInstalled(record, {&file, 1}, format);
}

void RecordInstalled(platform::IniFile& record, std::span<const InstalledFile> files,
                     const ShortDateFormat& format) {
  // Four digits of year, in the locale's order and separator: two would be
  // read back in the hundred years around today, so that 2080 came back as
  // 1980 (and the file was fetched at every run) and 1970 as 2070 (and no
  // later release was ever listed). A reader of the locale's pattern takes
  // four digits as the year itself.
  ShortDateFormat four_digit_year = format;
  four_digit_year.year_width = 4;
  // The texts the sections' values point into, kept until the write.
  struct Texts {
    std::string key;
    std::string date;
    std::string sha256;
  };
  std::vector<Texts> texts;
  texts.reserve(files.size());
  std::vector<platform::IniFile::SectionValues> sections;
  sections.reserve(files.size());
  for (const InstalledFile& file : files) {
    const Texts& text =
        texts.emplace_back(Texts{RecordKey(file.name), DateToText(file.date, four_digit_year),
                                 file.sha256 ? Sha256Text(*file.sha256) : std::string()});
    platform::IniFile::SectionValues& section = sections.emplace_back();
    section.section = text.key;
    section.values = {{kDateKey, text.date}};
    if (file.sha256) section.values.emplace_back(kSha256Key, text.sha256);
  }
  record.WriteSections(sections);
}

bool IsNewer(const platform::IniFile& manifest, std::string_view section,
             const platform::IniFile& record, const DateSettings& settings) {
  constexpr std::string_view kKeys[] = {kNameKey, kDateKey, kSha256Key};
  const std::vector<std::string> texts = manifest.ReadStrings(section, kKeys);
  return IsNewer(ManifestEntryTexts{texts[0], texts[1], texts[2]}, record, settings);
}

bool IsNewer(const ManifestEntryTexts& entry, const platform::IniFile& record,
             const DateSettings& settings) {
  constexpr std::string_view kKeys[] = {kDateKey, kSha256Key};
  const std::vector<std::string> recorded = record.ReadStrings(RecordKey(entry.name), kKeys);
  const DayCount new_date = DateOrDefault(entry.date, settings.today(), settings);
  const DayCount old_date = DateOrDefault(recorded[0], kRecordDefaultDate, settings);
  if (new_date != old_date) return new_date > old_date;
  // The same day: only the digests can tell a re-release, and only when both
  // sides hold one.
  const Sha256Key new_sha256 = ParseSha256Key(entry.sha256);
  if (new_sha256.state != FileKeyState::kValid) return false;
  const Sha256Key old_sha256 = ParseSha256Key(recorded[1]);
  return old_sha256.state == FileKeyState::kValid && new_sha256.digest != old_sha256.digest;
}

}  // namespace update
