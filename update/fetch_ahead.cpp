#include "update/fetch_ahead.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace update {
namespace {

// Whether a row read at its turn asks for what was started for it: the
// same name, address and expected body. The date and the size text do not
// change what is fetched; the date is read at the row's turn for its record.
bool AsksForTheSame(const UpdateRow& now, const UpdateRow& started) {
  return now.caption == started.caption &&
         now.texts[UpdateRow::kAddress] == started.texts[UpdateRow::kAddress] &&
         now.sha256 == started.sha256 && now.bytes == started.bytes &&
         now.zstd_url == started.zstd_url && now.zstd_bytes == started.zstd_bytes &&
         now.patch_base == started.patch_base && now.patch_url == started.patch_url &&
         now.patch_bytes == started.patch_bytes;
}

}  // namespace

FetchAhead::FetchAhead(const UpdateContext& context, LeftoverSweep& leftovers, int row_count)
    : context_(context), leftovers_(leftovers), row_count_(row_count) {}

std::unique_ptr<Download> FetchAhead::Take(int index, const UpdateRow& row, bool* ran_out) {
  const auto found = ahead_.find(index);
  if (found == ahead_.end()) return nullptr;
  std::unique_ptr<Download> download = std::move(found->second.download);
  const bool has_bytes = found->second.bytes > 0;
  const bool asks_for_the_same = row.checked && AsksForTheSame(row, found->second.row);
  ahead_.erase(found);
  if (!asks_for_the_same) return nullptr;  // the download goes here: cancelled, its file removed
  // A body that filled the disk as it arrived is not asked for again in this
  // pass: one of known length fails as it is (the room it needed was
  // checked before it was asked for, and what it met was another writer),
  // one without a length is tried once more, at its turn, alone.
  if (download->ran_out_while_arriving()) {
    if (has_bytes) return download;
    if (ran_out != nullptr) *ran_out = true;
    return nullptr;
  }
  // A request sent ahead stands for the one the row makes now only if it
  // carried the cookies that now apply: a response to an earlier row may
  // have set one that the server wants to see. One that found no room
  // before its request may fit now that the rows before it are in place.
  // Either is made again, at its turn.
  if (!download->SentWithCurrentCookies() || download->out_of_space()) return nullptr;
  return download;
}

std::unique_ptr<Download> FetchAhead::StartNow(const RowFetch& fetch) {
  while (ahead_.size() >= Limit()) {
    const auto farthest = std::prev(ahead_.end());
    scanned_ = std::min(scanned_, farthest->first);
    ahead_.erase(farthest);
  }
  return Start(fetch);
}

int FetchAhead::CancelAhead() {
  const int cancelled = static_cast<int>(ahead_.size());
  if (!ahead_.empty()) scanned_ = std::min(scanned_, ahead_.begin()->first);
  ahead_.clear();
  return cancelled;
}

void FetchAhead::Refill(int from) {
  scanned_ = std::max(scanned_, from);
  for (; scanned_ < row_count_ && ahead_.size() < Limit(); ++scanned_) {
    if (ahead_.contains(scanned_)) continue;
    UpdateRow row = context_.window.ReadRow(scanned_);
    if (!row.checked) continue;
    const std::optional<RowFetch> fetch = RowFetchOf(row, context_);
    if (!fetch) continue;  // fails at its turn, without a request
    const std::int64_t bytes = fetch->expected.bytes.value_or(0);
    // The row whose turn comes next counts nothing: it is fetched either way.
    // Compared as what is left, so that no Bytes however large overflows.
    if (scanned_ > from && bytes > context_.bytes_ahead - BytesAheadOf(from)) break;
    std::unique_ptr<Download> download = Start(*fetch);
    // A patch's base is held in memory until the row's turn: it counts too.
    const std::int64_t held = bytes + download->base_bytes();
    ahead_.emplace(scanned_, Ahead{std::move(row), held, std::move(download)});
  }
}

std::size_t FetchAhead::Limit() const {
  return static_cast<std::size_t>(std::max(1, context_.http.Multiplexed()
                                                  ? context_.multiplexed_transfers
                                                  : context_.parallel_transfers));
}

std::int64_t FetchAhead::BytesAheadOf(int current) const {
  std::int64_t bytes = 0;
  for (auto at = ahead_.upper_bound(current); at != ahead_.end(); ++at) bytes += at->second.bytes;
  return bytes;
}

std::unique_ptr<Download> FetchAhead::Start(const RowFetch& fetch) {
  leftovers_.Before(fetch.target);
  return std::make_unique<Download>(context_.http, fetch.url, fetch.target, fetch.expected,
                                    fetch.compressed, fetch.patch, fetch.protect, fetch.placement);
}

}  // namespace update
