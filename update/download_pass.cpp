#include "update/download_pass.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/ini_file.h"
#include "update/built_in_names.h"
#include "update/download.h"
#include "update/leftover_sweep.h"
#include "update/manifest_keys.h"
#include "update/record.h"

namespace update {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The place in the program directory that a row's file name names, or
// nothing when the name names no place inside it.
//
// Manifests are written for Windows clients, so "\" separates directories as
// well as "/". A name is refused when it is empty (that would be the program
// directory itself), begins with a separator (absolute, or rooted on the
// current drive), holds a ".." part, or holds a ":" anywhere: at its start
// that is a drive, further on a Windows client would read it as a stream of
// a file, so no manifest entry for a plain file carries one.
std::optional<std::string> TargetPath(const std::string& app_dir, std::string_view name) {
  if (name.empty() || IsSeparator(name.front())) return std::nullopt;
  if (name.find(':') != std::string_view::npos) return std::nullopt;

  std::string relative;
  relative.reserve(name.size());
  std::size_t part_begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) continue;
    if (name.substr(part_begin, i - part_begin) == "..") return std::nullopt;
    relative.append(name.substr(part_begin, i - part_begin));
    if (i < name.size()) relative.push_back('/');
    part_begin = i + 1;
  }
  return app_dir + relative;
}

}  // namespace

void Button2Click(UpdateContext& context) {
  WindowOperations& window = context.window;

  window.SetStatusText(kDownloadingText);
  window.SetButton1Enabled(false);
  window.SetButton2Enabled(false);

  // Taken once: every row the check listed counts, ticked or not.
  const int count = window.RowCount();
  window.SetProgressBar2Max(count);
  LeftoverSweep leftovers;  // of runs that were killed, before this pass writes beside them

  for (int index = 0; index < count; ++index) {
    // Read when its turn comes: the user may have unticked it or edited its
    // caption while the earlier rows were fetched.
    const UpdateRow row = window.ReadRow(index);
    if (row.checked) {
      window.SetRowText(index, UpdateRow::kStatus, kStatusDownloading);
      const std::optional<std::string> target = TargetPath(context.app_dir, row.caption);
      if (target) leftovers.Before(*target);
      const bool arrived =
          target && DownloadToFile(context.http, row.texts[UpdateRow::kAddress], *target);
      if (arrived) {
        window.SetRowText(index, UpdateRow::kStatus, kStatusDone);
        // A date text that is no date leaves the record as it was for this
        // file. Stopping the pass here instead would repeat at every run (the
        // check takes such an entry as dated today), so no file listed after
        // it could ever be updated.
        if (const std::optional<DayCount> date =
                TryTextToDate(row.texts[UpdateRow::kDate], context.dates)) {
          leftovers.Before(context.app_dir + kRecordName);
          platform::IniFile record(context.app_dir + kRecordName);
          WriteDate(record, RecordKey(row.caption), kDateKey, *date, context.dates.format);
        }
      } else {
        window.SetRowText(index, UpdateRow::kStatus, kStatusFailed);
      }
    }
    window.SetProgressBar2Position(window.ProgressBar2Position() + 1);
    window.ProcessMessages();
  }

  window.ShowInformation(kCompletedText, kInformationCaption);
  // Only asks the program to end; it does so once the handlers have returned.
  window.Close();

  window.SetProgressBar2Position(0);
  window.SetStatusText(kReadyText);
  window.SetButton1Enabled(true);
  window.SetButton2Enabled(true);
}

}  // namespace update
