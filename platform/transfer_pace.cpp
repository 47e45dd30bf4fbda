/*
 * Keeps the received count, the time of the last arrival and time-stamped samples of the count
 * spanning about one rate window; Failure compares the current count with the oldest sample. A
 * caller passes each new count to Observe, then asks Failure, and waits at most NextCheckIn before
 * asking again.
 */
#include "platform/transfer_pace.h"

#include <algorithm>

namespace platform {

// A 60 s window gives samples one second apart; a window under 60 ms keeps the spacing at 1 ms.
TransferPace::TransferPace(const HttpTimeouts& limits, Clock::time_point start)
    : limits_(limits),
      sample_spacing_(
          std::max<Clock::duration>(limits.rate_window / 60, std::chrono::milliseconds(1))),
      start_(start),
      last_arrival_(start),
      samples_{{start, 0}} {}

void TransferPace::Observe(Clock::time_point now, std::int64_t received) {
  if (received > received_) {
    received_ = received;
    last_arrival_ = now;
  }
  // The front is dropped only while the sample after it is itself a window old, so the front stays
  // the newest sample at least a window old.
  if (now - samples_.back().at >= sample_spacing_) samples_.push_back({now, received_});
  while (samples_.size() > 1 && samples_[1].at <= now - limits_.rate_window) samples_.pop_front();
}

std::optional<std::string> TransferPace::Failure(Clock::time_point now) const {
  if (Stalled(now)) {
    return "nothing received for " + std::to_string(limits_.stall.count()) + " ms";
  }
  const Sample& oldest = samples_.front();
  if (now - start_ > limits_.rate_window && oldest.at <= now - limits_.rate_window &&
      received_ - oldest.received < limits_.rate_floor) {
    return "fewer than " + std::to_string(limits_.rate_floor) + " bytes received in " +
           std::to_string(limits_.rate_window.count()) + " ms";
  }
  return std::nullopt;
}

std::chrono::milliseconds TransferPace::NextCheckIn(Clock::time_point now) const {
  const Clock::duration until_stall = limits_.stall - (now - last_arrival_);
  const Clock::duration wait = std::min(until_stall, sample_spacing_);
  // Rounded up, so that a wait never ends just short of the limit.
  return std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(wait, {}));
}

}  // namespace platform
