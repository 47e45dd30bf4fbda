#include "update/update_check.h"

#include <new>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "update/built_in_names.h"
#include "update/manifest_fetch.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"
#include "update/record.h"

namespace update {
namespace {

// Appends a ticked row for every newer file of the manifest. False, with the
// reason shown, when there is no memory for the list.
bool ListNewerFiles(UpdateContext& context, const platform::IniFile& manifest,
                    const platform::IniFile& record) {
  WindowOperations& window = context.window;
  try {
    const std::vector<std::string> sections = manifest.ReadSections();
    for (const std::string& section : sections) {
      if (!IsNewer(manifest, section, record, context.dates)) continue;
      UpdateRow row;
      row.checked = true;
      row.caption = manifest.ReadString(section, kNameKey);
      row.texts[UpdateRow::kSize] = manifest.ReadString(section, kSizeKey);
      row.texts[UpdateRow::kDate] = manifest.ReadString(section, kDateKey);  // as written
      row.texts[UpdateRow::kAddress] = manifest.ReadString(section, kUrlKey);
      row.texts[UpdateRow::kStatus] = kStatusNotDownloaded;
      row.sha256 = manifest.ReadString(section, kSha256Key);
      row.bytes = manifest.ReadString(section, kBytesKey);
      window.AppendRow(row);
    }
    return true;
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory(context, "the list of newer files");
    return false;
  }
}

}  // namespace

void Button1Click(UpdateContext& context) {
  WindowOperations& window = context.window;

  window.SetStatusText(kCheckingText);
  window.SetButton1Enabled(false);
  // Why an earlier check failed no longer applies.
  window.SetStatusToolTip("");

  if (!FetchManifestCopy(context)) {
    // The list and tmp.ini keep what they held and the user may try again.
    window.SetStatusText(kCheckFailedText);
    window.SetButton1Enabled(true);
    return;
  }

  window.SetStatusText(kAnalysingText);
  window.ClearRows();

  {
    // Both files are only read here and are released however this block is
    // left; the dates the pass writes meanwhile go straight to disk.
    const platform::IniFile manifest(context.app_dir + kManifestCopyName, context.code_page);
    const platform::IniFile record(context.app_dir + kRecordName, context.code_page);
    if (!ListNewerFiles(context, manifest, record)) {
      // A part of the list is no list to fetch: the user may try again.
      window.ClearRows();
      window.SetStatusText(kCheckFailedText);
      window.SetButton1Enabled(true);
      return;
    }

    if (window.RowCount() > 0) {
      // The download pass runs to its end in here; what it throws leaves the
      // check too, before "ready" is shown.
      window.ClickButton2();
    } else {
      // Button1 stays disabled: all that is left to do is to close.
      window.ShowInformation(kUpToDateText, kInformationCaption);
    }
  }

  window.SetStatusText(kReadyText);
}

}  // namespace update
