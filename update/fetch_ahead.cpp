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
         now.sha256 == started.sha256 && now.bytes == started.bytes;
}

}  // namespace

FetchAhead::FetchAhead(const UpdateContext& context, LeftoverSweep& leftovers, int row_count)
    : context_(context),
      leftovers_(leftovers),
      row_count_(row_count),
      limit_(static_cast<std::size_t>(std::max(1, context.parallel_transfers))) {}

std::unique_ptr<Download> FetchAhead::Take(int index, const UpdateRow& row) {
  const auto found = ahead_.find(index);
  if (found == ahead_.end()) return nullptr;
  std::unique_ptr<Download> download = std::move(found->second.download);
  // A request sent ahead stands for the one the row makes now only if it
  // carried the cookies that now apply: a response to an earlier row may
  // have set one that the server wants to see. One that ran out of room
  // while ahead may fit now that the rows before it are in place. Either is
  // made again, at its turn.
  const bool same = row.checked && AsksForTheSame(row, found->second.row) &&
                    download->SentWithCurrentCookies() && !download->out_of_space();
  ahead_.erase(found);
  if (!same) return nullptr;  // the download goes here: cancelled, its file removed
  return download;
}

std::unique_ptr<Download> FetchAhead::StartNow(const RowFetch& fetch) {
  while (ahead_.size() >= limit_) {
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
  for (; scanned_ < row_count_ && ahead_.size() < limit_; ++scanned_) {
    if (ahead_.contains(scanned_)) continue;
    UpdateRow row = context_.window.ReadRow(scanned_);
    if (!row.checked) continue;
    const std::optional<RowFetch> fetch = RowFetchOf(row, context_);
    if (!fetch) continue;  // fails at its turn, without a request
    std::unique_ptr<Download> download = Start(*fetch);
    ahead_.emplace(scanned_, Ahead{std::move(row), std::move(download)});
  }
}

std::unique_ptr<Download> FetchAhead::Start(const RowFetch& fetch) {
  leftovers_.Before(fetch.target);
  return std::make_unique<Download>(context_.http, fetch.url, fetch.target, fetch.expected);
}

}  // namespace update
