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
// How many downloads exist at a time, the row's whose turn it is included,
// finished or not, depends on the connection: over HTTP/1.1, where each
// needs a connection of its own, at most context.parallel_transfers; over
// HTTP/2, where they share one, at most context.multiplexed_transfers. Which
// it is, the latest transfer that completed tells (HttpClient::Multiplexed),
// the manifest's at first. Either way the rows fetched ahead, beyond the
// row whose turn it is, hold at most context.bytes_ahead together, each
// counted by its Bytes (a row without one counts nothing: the free-space
// reserve of its file still holds) and, fetched as a patch, by the bytes of
// its base that it holds in memory, so that the width bounds neither disk
// nor memory on its own; a row that would pass it waits, and the rows after
// it with it, so that they still start in list order. Every download starts only after the sweep
// has cleared its target's directory, so that no later sweep there meets a temporary file of its
// own. A download that could not start, as its target cannot be written, holds no file and fails at
// its row's turn.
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
  // cancelled (its temporary file goes). One that ran out of room while its
  // body arrived is not fetched again: with a Bytes value it is given as it
  // is, failed, and without one `ran_out` is set, as it may be tried once
  // more, at its turn.
  std::unique_ptr<Download> Take(int index, const UpdateRow& row, bool* ran_out = nullptr);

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
    // Its Bytes (0 when it has none) and the bytes of the base it holds
    // for its patch.
    std::int64_t bytes = 0;
    std::unique_ptr<Download> download;
  };

  std::unique_ptr<Download> Start(const RowFetch& fetch);
  // How many downloads may exist now, for the connection the latest
  // transfer used.
  std::size_t Limit() const;
  // What the rows fetched ahead after row `current` are expected to hold.
  std::int64_t BytesAheadOf(int current) const;

  const UpdateContext& context_;
  LeftoverSweep& leftovers_;
  const int row_count_;
  std::map<int, Ahead> ahead_;  // by row index
  int scanned_ = 0;             // the rows before it were read by a scan
};

}  // namespace update
