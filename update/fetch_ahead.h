#pragma once

#include <map>
#include <memory>

#include "update/download.h"
#include "update/leftover_sweep.h"
#include "update/row_fetch.h"
#include "update/update_context.h"
#include "update/window_operations.h"

namespace update {

// The downloads of one download pass. While the row whose turn it is is
// fetched, later ticked rows are fetched ahead of their turn, side by side,
// each into its own temporary file; at its turn a row takes the download
// started for it, so that the rows still advance, and their files are put
// in place, in list order.
//
// At most context.parallel_transfers downloads exist at a time, the row's
// whose turn it is included, finished or not, so no more temporary files than
// that. Every download starts only after the sweep has cleared its target's
// directory, so that no later sweep there meets a temporary file of its own.
// A download that could not start, as its target cannot be written, holds
// no file and fails at its row's turn.
class FetchAhead {
 public:
  // row_count: the rows the pass handles, 0 up to row_count - 1. The
  // context and the sweep must outlive this.
  FetchAhead(const UpdateContext& context, LeftoverSweep& leftovers, int row_count);

  // The download started ahead for row `index`, whose turn has come and
  // which reads as `row` now, when the row is ticked and still names the
  // same file, address and body as when it was started, its requests
  // carried the cookies that apply to them now, and it did not run out of
  // room on its disk; otherwise nothing, and a download started for it is
  // cancelled (its temporary file goes).
  std::unique_ptr<Download> Take(int index, const UpdateRow& row);

  // Starts `fetch` now, for the row whose turn it is. When as many downloads
  // as allowed run ahead, the one farthest down the list gives way; a later
  // scan starts it again.
  std::unique_ptr<Download> StartNow(const RowFetch& fetch);

  // Cancels every download ahead of its turn, so that the room they took on
  // the disk is free again; a later scan starts them again. Gives how many
  // there were.
  int CancelAhead();

  // Reads the rows from `from` on, in list order, and starts a download for
  // each ticked row that may be fetched, until as many as allowed exist. A
  // row that is not ticked when read is passed over: if it is ticked later,
  // it is fetched at its turn.
  void Refill(int from);

 private:
  struct Ahead {
    UpdateRow row;  // as read when its download started
    std::unique_ptr<Download> download;
  };

  std::unique_ptr<Download> Start(const RowFetch& fetch);

  const UpdateContext& context_;
  LeftoverSweep& leftovers_;
  const int row_count_;
  const std::size_t limit_;
  std::map<int, Ahead> ahead_;  // by row index
  int scanned_ = 0;             // the rows before it were read by a scan
};

}  // namespace update
