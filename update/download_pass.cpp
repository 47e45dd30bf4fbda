#include "update/download_pass.h"

#include <optional>
#include <string>

#include "platform/ini_file.h"
#include "update/built_in_names.h"
#include "update/download.h"
#include "update/expected_body.h"
#include "update/file_name_rule.h"
#include "update/leftover_sweep.h"
#include "update/record.h"

namespace update {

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
      // The name relative to the program directory, looked up beneath it, so
      // that no symbolic link on the way leads the file out of it.
      const std::optional<std::string> relative = TargetPath("", row.caption);
      if (relative) leftovers.Before(platform::PathBeneath(context.app_dir, *relative));
      // With trusted keys the manifest was signed, and each file must be
      // bound to it by digest and length.
      const std::optional<ExpectedBody> expected =
          ExpectedBodyOf(row.sha256, row.bytes, !context.trusted_keys.empty());
      const bool arrived =
          relative && expected &&
          DownloadToFile(context.http, row.texts[UpdateRow::kAddress],
                         platform::PathBeneath(context.app_dir, *relative), *expected);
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
          RecordInstalled(record, row.caption, *date, expected->sha256, context.dates.format);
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
