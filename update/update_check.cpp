#include "update/update_check.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ini_file.h"
#include "platform/utf8_text.h"
#include "update/built_in_names.h"
#include "update/compressed_keys.h"
#include "update/manifest_fetch.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"
#include "update/record.h"

namespace update {
namespace {

// Appends a ticked row for every newer file of the manifest. Nothing when
// that went well; otherwise why not, shown: there was no memory for the list.
std::optional<std::string> ListNewerFiles(UpdateContext& context, const platform::IniFile& manifest,
                                          const platform::IniFile& record) {
  WindowOperations& window = context.window;
  try {
    // A section's keys are read in one go: one look at the file per section,
    // where a read per key would look at it again each time.
    enum Key {
      kName,
      kSize,
      kDate,
      kUrl,
      kSha256,
      kBytes,
      kZstdUrl,
      kZstdBytes,
      kPatchBase,
      kPatchUrl,
      kPatchBytes
    };
    constexpr std::string_view kKeys[] = {kNameKey,      kSizeKey,     kDateKey,      kUrlKey,
                                          kSha256Key,    kBytesKey,    kZstdUrlKey,   kZstdBytesKey,
                                          kPatchBaseKey, kPatchUrlKey, kPatchBytesKey};
    const std::vector<std::string> sections = manifest.ReadSections();
    bool said_not_utf8 = false;
    for (const std::string& section : sections) {
      std::vector<std::string> texts = manifest.ReadStrings(section, kKeys);
      if (!IsNewer(ManifestEntryTexts{texts[kName], texts[kDate], texts[kSha256]}, record,
                   context.dates)) {
        continue;
      }
      UpdateRow row;
      row.checked = true;
      row.caption = std::move(texts[kName]);
      // Such rows fail at their turn, each with the reason; the check says
      // once what the site most likely is.
      if (context.names_in_utf8 && !said_not_utf8 && !platform::IsUtf8(row.caption)) {
        said_not_utf8 = true;
        *context.reasons << "names of the manifest are not UTF-8 text, as this system's file "
                            "names are: the site looks like one for Windows clients"
                         << std::endl;
      }
      row.texts[UpdateRow::kSize] = std::move(texts[kSize]);
      row.texts[UpdateRow::kDate] = std::move(texts[kDate]);  // as written
      row.texts[UpdateRow::kAddress] = std::move(texts[kUrl]);
      row.texts[UpdateRow::kStatus] = kStatusNotDownloaded;
      row.sha256 = std::move(texts[kSha256]);
      row.bytes = std::move(texts[kBytes]);
      row.zstd_url = std::move(texts[kZstdUrl]);
      row.zstd_bytes = std::move(texts[kZstdBytes]);
      row.patch_base = std::move(texts[kPatchBase]);
      row.patch_url = std::move(texts[kPatchUrl]);
      row.patch_bytes = std::move(texts[kPatchBytes]);
      window.AppendRow(row);
    }
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return OutOfMemory(context, "the list of newer files");
  }
}

}  // namespace

CheckOutcome RunCheck(UpdateContext& context) {
  WindowOperations& window = context.window;

  window.SetStatusText(kCheckingText);
  window.SetButton1Enabled(false);
  // Why an earlier check failed no longer applies.
  window.SetStatusToolTip("");

  if (std::optional<std::string> failure = FetchManifestCopy(context)) {
    // The list and tmp.ini keep what they held and the user may try again.
    window.SetStatusText(kCheckFailedText);
    window.SetButton1Enabled(true);
    return CheckOutcome{.kind = CheckOutcome::Kind::kFailed, .reason = std::move(*failure)};
  }

  window.SetStatusText(kAnalysingText);
  window.ClearRows();

  CheckOutcome outcome{.kind = CheckOutcome::Kind::kNothingNewer};
  {
    // Both files are only read here and are released however this block is
    // left; the dates the pass writes meanwhile go straight to disk.
    const platform::IniFile manifest(context.app_dir + kManifestCopyName, context.code_page);
    const platform::IniFile record(context.app_dir + kRecordName, context.code_page);
    if (std::optional<std::string> failure = ListNewerFiles(context, manifest, record)) {
      // A part of the list is no list to fetch: the user may try again.
      window.ClearRows();
      window.SetStatusText(kCheckFailedText);
      window.SetButton1Enabled(true);
      return CheckOutcome{.kind = CheckOutcome::Kind::kFailed, .reason = std::move(*failure)};
    }

    outcome.listed = window.RowCount();
    if (outcome.listed > 0) {
      outcome.kind = CheckOutcome::Kind::kListed;
      // The download pass runs to its end in here; what it throws leaves the
      // check too, before "ready" is shown.
      window.ClickButton2();
    } else {
      // Button1 stays disabled: all that is left to do is to close.
      window.ShowInformation(kUpToDateText, kInformationCaption);
    }
  }

  window.SetStatusText(kReadyText);
  return outcome;
}

}  // namespace update
