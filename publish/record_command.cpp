#include "publish/record_command.h"

#include <atomic>
#include <filesystem>

#include "platform/errors.h"
#include "platform/ini_content.h"
#include "platform/ini_file.h"
#include "platform/system_code_page.h"
#include "publish/file_hash.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "publish/whole_file.h"
#include "update/built_in_names.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"
#include "update/record.h"

namespace publish {

RecordResult WriteInstallRecord(const RecordOptions& options) {
  std::error_code unused;
  if (!std::filesystem::is_directory(options.install, unused)) {
    throw PublishError(options.install +
                       ": no such folder; --install names the folder the installer laid out");
  }
  const std::string manifest_path = ManifestPathIn(options.site);
  // For Linux clients the install is read and written as the updater on this
  // machine would, in this system's code page; Windows clients read code
  // page 936, and the install laid out here names its files in UTF-8.
  const platform::CodePage code_page = options.clients == Clients::kWindows
                                           ? CodePageOf(options.clients)
                                           : platform::SystemCodePage();
  const platform::ini::Content manifest(ReadWholeFile(manifest_path), code_page);
  RecordResult result;
  result.record_path = options.install + "/" + update::kRecordName;
  platform::IniFile record(result.record_path, code_page);
  const update::DateSettings dates{options.date_format};
  std::atomic<std::uint64_t> unused_progress{0};

  for (std::size_t i = 0; i < manifest.SectionCount(); ++i) {
    const std::string_view section = manifest.SectionName(i);
    const std::string name(manifest.Value(section, update::kNameKey));
    if (name.empty()) continue;  // not a file's section
    const auto left_out = [&](const std::string& why) {
      std::string line = ShownText(name, options.clients);
      line.append(": ").append(why);
      result.left_out.push_back(std::move(line));
    };
    const std::optional<std::string> target = LocalTargetPath(name, options.clients);
    const std::string_view date_text = manifest.Value(section, update::kDateKey);
    const std::optional<update::DayCount> date = update::TryTextToDate(date_text, dates);
    const update::Sha256Key sha256 =
        update::ParseSha256Key(manifest.Value(section, update::kSha256Key));
    if (!target) {
      left_out("the updater refuses this Name");
    } else if (!date) {
      left_out("Date \"" + std::string(date_text) + "\" is no date in the clients' format");
    } else if (sha256.state != update::FileKeyState::kValid) {
      left_out("the manifest has no valid SHA256 for it");
    } else {
      const std::string path = options.install + "/" + *target;
      HashedFile hashed;
      try {
        hashed = HashFile(path, unused_progress);
      } catch (const PublishError& failure) {
        left_out(std::string("not installed: ") + failure.what());
        continue;
      }
      if (hashed.digest != sha256.digest) {
        left_out("the installed file holds other bytes than the release's");
        continue;
      }
      try {
        update::RecordInstalled(record, name, *date, sha256.digest, options.date_format);
      } catch (const platform::WriteError& failure) {
        throw PublishError(failure.what());
      }
      result.recorded.push_back(name);
    }
  }
  // A record without a single file would tell the updater that nothing is
  // installed, which is what it assumes without one: writing nothing is right,
  // calling that success is not (a mistyped folder looks exactly like this).
  if (result.recorded.empty()) {
    throw PublishError(options.install +
                       ": holds none of the site's files as released; nothing recorded");
  }
  return result;
}

}  // namespace publish
