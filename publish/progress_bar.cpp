#include "publish/progress_bar.h"

#include <algorithm>

#include "publish/size_text.h"

namespace publish {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::ostream* terminal, std::string label, std::uint64_t total_bytes)
    : terminal_(terminal), label_(std::move(label)), total_(total_bytes) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Draw() {
  if (terminal_ == nullptr) return;
  const std::uint64_t done = std::min(done_.load(), total_);
  const double fraction =
      total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const int filled = static_cast<int>(fraction * kBarWidth);
  *terminal_ << '\r' << label_ << " [" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] "
             << static_cast<int>(fraction * 100) << "% "
             << SizeText(static_cast<std::int64_t>(done)) << " of "
             << SizeText(static_cast<std::int64_t>(total_)) << "   " << std::flush;
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  // Blank out the bar's line and return to its start.
  *terminal_ << '\r' << std::string(label_.size() + kBarWidth + 40, ' ') << '\r' << std::flush;
  drawn_ = false;
}

}  // namespace publish
