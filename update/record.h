#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "update/dates.h"

namespace update {

// The update record's section for a file: its Name with every "." as "_".
std::string RecordKey(std::string_view name);

// Whether the record section of a file of this name is found again, in
// that code page, once written: a file whose record does not read back
// would be fetched at every run, and each time the record would grow by a
// section nobody reads.
bool RecordReadsBack(std::string_view name, platform::CodePage code_page);

// A date value of an INI file: empty or invalid text gives default_date.
// Never throws: a failing clock (std::runtime_error) or a lack of memory also
// gives default_date, while a programming error ends the program.
DayCount ReadDate(const platform::IniFile& file, std::string_view section, std::string_view key,
                  DayCount default_date, const DateSettings& settings) noexcept;

// Records a file that arrived under the record key of its name: its Date as
// short date text with a four-digit year and, when its manifest entry had one, its SHA256, in one
// replacement of the record file, so that no reader or crash ever meets the
// one without the other. Throws platform::WriteError.
void RecordInstalled(platform::IniFile& record, std::string_view name, DayCount date,
                     const std::optional<platform::Sha256Digest>& sha256,
                     const ShortDateFormat& format);

// A file that arrived, as the record keeps it.
struct InstalledFile {
  std::string name;
  DayCount date = 0;
  std::optional<platform::Sha256Digest> sha256;
};

// Records several files that arrived, each as the one-file form does, in
// list order and in one replacement of the record file: a reader or a crash
// meets the record with all of them or with none.
void RecordInstalled(platform::IniFile& record, std::span<const InstalledFile> files,
                     const ShortDateFormat& format);

// Whether the manifest section's file is newer than what the record holds:
// the manifest Date (today when missing or invalid) strictly later than the
// record's Date under the Name's record key (kRecordDefaultDate when missing
// or invalid). On an equal Date, a file re-released that day is newer when
// the manifest and the record both hold a valid SHA256 and the two differ.
bool IsNewer(const platform::IniFile& manifest, std::string_view section,
             const platform::IniFile& record, const DateSettings& settings);

// What IsNewer judges of a manifest section: the texts of its Name, Date and
// SHA256, for a caller that has read them already.
struct ManifestEntryTexts {
  std::string_view name;
  std::string_view date;
  std::string_view sha256;
};
bool IsNewer(const ManifestEntryTexts& entry, const platform::IniFile& record,
             const DateSettings& settings);

}  // namespace update
