#include "update/download_pass.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/replacement_file.h"
#include "platform/space_reserve.h"
#include "update/built_in_names.h"
#include "update/download.h"
#include "update/fetch_ahead.h"
#include "update/kept_part.h"
#include "update/leftover_sweep.h"
#include "update/manifest_file_keys.h"
#include "update/printable_text.h"
#include "update/record.h"
#include "update/row_fetch.h"

namespace update {
namespace {

// Why a file that arrived was not recorded, naming the date text and how this
// machine writes a date, so that the publisher's format can be matched to it.
std::string NotRecordedReason(const UpdateRow& row, const DateSettings& dates) {
  return row.caption + ": arrived, but its Date '" + row.texts[UpdateRow::kDate] +
         "' is no date in this machine's short date format (today is " +
         DateToText(dates.today(), dates.format) +
         "), so it is not recorded and the next check lists it again";
}

// The kept parts this pass may go on from: those of the bodies its rows
// name, ticked or not (a row unticked now may be ticked at the next run).
KeptParts ListedParts(const WindowOperations& window, int count, std::int64_t now) {
  KeptParts kept{std::set<std::string, std::less<>>(), now};
  for (int index = 0; index < count; ++index) {
    const Sha256Key digest = ParseSha256Key(window.ReadRow(index).sha256);
    if (digest.state == FileKeyState::kValid) kept.listed->insert(Sha256Text(digest.digest));
  }
  return kept;
}

// Whether a row's download that found the disk full may be tried once more
// at its turn, with the rows fetched ahead cancelled: when it found no room
// before its request, or, without a Bytes value, when it ran out of room
// as it arrived for the first time. A body of known length that ran out as
// it arrived is not fetched again: it fitted when it was asked for.
bool MayTryAgainAlone(const Download& download, const RowFetch& fetch, bool ran_out_ahead) {
  if (!download.ran_out_while_arriving()) return true;
  return !fetch.expected.bytes && !ran_out_ahead;
}

// The pass ends at a record write that failed: the rows whose files are in
// place but not in the record say so, as the next check lists them again.
void MarkNotRecorded(WindowOperations& window, const std::vector<int>& rows) {
  for (const int row : rows) window.SetRowText(row, UpdateRow::kStatus, kStatusNotRecorded);
}

// The most files one record write names: a pass killed before the write
// fetches at most these again at its next run.
constexpr std::size_t kMostUnrecorded = 64;

}  // namespace

PassOutcome RunPass(UpdateContext& context) {
  WindowOperations& window = context.window;

  window.SetStatusText(kDownloadingText);
  window.SetButton1Enabled(false);
  window.SetButton2Enabled(false);

  // Taken once: every row the check listed counts, ticked or not.
  const int count = window.RowCount();
  window.SetProgressBar2Max(count);
  context.http.SetConnectionLimit(context.parallel_transfers);
  // Of runs that were killed or cut, before this pass writes beside them.
  LeftoverSweep leftovers(ListedParts(window, count, context.now()));
  // The downloads leave room for the record's next replacement, so that a
  // file that does not fit on the disk fails alone, and never the record
  // write, which would end the pass.
  platform::ReplacementRoom record_room(context.app_dir + kRecordName);
  // Downloads still pending when the pass is left early, by a record that
  // cannot be written, are cancelled on the way out and leave no file.
  FetchAhead fetches(context, leftovers, count);
  fetches.Refill(0);

  // Files in place whose record is still to come, in list order, and the
  // directories their new names wait in. The record names them only once
  // those directories are synced, so that it is never ahead of a file after
  // a crash. The files that arrived while the pass had nothing to wait for
  // share one directory sync and one record write, which for a list of small
  // files is most of the work; before the pass waits for the network, what
  // arrived is recorded.
  platform::DirectorySyncs directory_syncs;
  std::vector<InstalledFile> unrecorded;
  std::vector<int> unrecorded_rows;  // their rows, which show "done" already
  // One object for the pass: it indexes the record's sections once, and
  // each later write finds its sections in what it wrote last.
  platform::IniFile record(context.app_dir + kRecordName, context.code_page);
  const auto record_arrived = [&] {
    // A file that arrived but cannot be recorded (its Date is no date) has
    // its directory synced all the same.
    directory_syncs.Sync();
    if (unrecorded.empty()) return;
    try {
      leftovers.Before(context.app_dir + kRecordName);
      RecordInstalled(record, unrecorded, context.dates.format);
    } catch (const platform::WriteError& failure) {
      // The message leaves the pass; why the system refused the write (that
      // another program holds the record, say) goes to the reasons.
      if (!failure.reason().empty()) {
        *context.reasons << PrintableText(failure.reason()) << std::endl;
      }
      MarkNotRecorded(window, unrecorded_rows);
      throw;
    } catch (...) {
      MarkNotRecorded(window, unrecorded_rows);
      throw;
    }
    unrecorded.clear();
    unrecorded_rows.clear();
    record_room.Refresh();
  };

  PassOutcome outcome;
  outcome.rows.resize(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) {
    // Read when its turn comes: the user may have unticked it or edited its
    // caption while the earlier rows were fetched.
    const UpdateRow row = window.ReadRow(index);
    // What was fetched ahead for the row counts only if the row still asks
    // for it; otherwise it is cancelled here.
    bool ran_out_ahead = false;  // as it arrived ahead of its turn
    std::unique_ptr<Download> download = fetches.Take(index, row, &ran_out_ahead);
    if (row.checked) {
      // A row whose file is still on its way, or not yet asked for, is
      // waited for: what arrived before it is recorded first.
      if (!download || download->Waits()) record_arrived();
      RowOutcome& row_outcome = outcome.rows[static_cast<std::size_t>(index)];
      window.SetRowText(index, UpdateRow::kStatus, kStatusDownloading);
      const std::optional<RowFetch> fetch = RowFetchOf(row, context, &row_outcome.reason);
      if (fetch && !download) download = fetches.StartNow(*fetch);
      // Waits for this row's file alone; the rows fetched ahead go on meanwhile.
      bool arrived = fetch && download->Install(directory_syncs);
      if (!arrived && fetch && download->out_of_space() &&
          MayTryAgainAlone(*download, *fetch, ran_out_ahead) && fetches.CancelAhead() > 0) {
        // The rows fetched ahead took, or hold, the room it needed: it is
        // tried once more, alone, so that whether it fits does not depend on
        // them.
        download = fetches.StartNow(*fetch);
        record_arrived();
        arrived = download->Install(directory_syncs);
      }
      if (fetch && !arrived) row_outcome.reason = download->failure();
      row_outcome.kind = arrived ? RowOutcome::Kind::kInstalled : RowOutcome::Kind::kFailed;
      if (arrived && fetch->placement == platform::ReplacementFile::Placement::kRunningProgram) {
        outcome.program_replaced = true;
      }
      if (arrived) {
        // A date text that is no date leaves the record as it was for this
        // file, and the row says so. Stopping the pass here instead would
        // repeat at every run (the check takes such an entry as dated today),
        // so no file listed after it could ever be updated.
        if (const std::optional<DayCount> date =
                TryTextToDate(row.texts[UpdateRow::kDate], context.dates)) {
          window.SetRowText(index, UpdateRow::kStatus, kStatusDone);
          unrecorded.push_back({row.caption, *date, fetch->expected.sha256});
          unrecorded_rows.push_back(index);
          if (unrecorded.size() >= kMostUnrecorded) record_arrived();
        } else {
          row_outcome.kind = RowOutcome::Kind::kNotRecorded;
          row_outcome.reason = NotRecordedReason(row, context.dates);
          window.SetRowText(index, UpdateRow::kStatus, kStatusNotRecorded);
          window.SetStatusToolTip(row_outcome.reason);
          *context.reasons << row_outcome.reason << std::endl;
        }
      } else {
        window.SetRowText(index, UpdateRow::kStatus, kStatusFailed);
      }
    }
    window.SetProgressBar2Position(window.ProgressBar2Position() + 1);
    window.ProcessMessages();
    // Once this row's file is in place and recorded, the rows after it take
    // up the room, as the user left them.
    fetches.Refill(index + 1);
  }
  record_arrived();

  window.ShowInformation(kCompletedText, kInformationCaption);
  // Only asks the program to end; it does so once the handlers have returned.
  window.Close();

  window.SetProgressBar2Position(0);
  window.SetStatusText(kReadyText);
  window.SetButton1Enabled(true);
  window.SetButton2Enabled(true);
  return outcome;
}

}  // namespace update
