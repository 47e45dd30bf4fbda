#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace update {

// What the update check came to. The window shows it through its texts; the
// terminal mode takes its exit status from it.
struct CheckOutcome {
  enum class Kind {
    kNothingNewer,  // every listed file is up to date: the box says so
    kListed,        // `listed` rows were listed and handed to the download pass
    kFailed,        // the manifest could not be fetched, checked or stored
  };
  Kind kind = Kind::kFailed;
  int listed = 0;
  // kFailed: why, one line (the reason the status bar's tool tip or standard
  // error shows); empty when nothing says more, as for a lack of memory.
  std::string reason = {};

  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

// What the download pass did with one row of the list.
struct RowOutcome {
  enum class Kind {
    kNotTicked,    // left alone, as the user unticked it
    kInstalled,    // the file is in place and recorded
    kNotRecorded,  // the file is in place, but its Date is no date here, so the
                   // record was left alone and the next check lists it again
    kFailed,       // the file stayed as it was
  };
  Kind kind = Kind::kNotTicked;
  std::string reason = {};  // kNotRecorded, kFailed: why, one line

  friend bool operator==(const RowOutcome&, const RowOutcome&) = default;
};

// What the download pass did, row by row in list order.
struct PassOutcome {
  std::vector<RowOutcome> rows;
  // Whether the row named as the updater's own program put a new program in
  // place: it runs from the next start on, this run goes on as it began.
  bool program_replaced = false;

  // Whether every row of the list was installed and recorded: none failed,
  // went unrecorded or was left unticked.
  bool EveryRowInstalled() const {
    return std::all_of(rows.begin(), rows.end(), [](const RowOutcome& row) {
      return row.kind == RowOutcome::Kind::kInstalled;
    });
  }
};

}  // namespace update
