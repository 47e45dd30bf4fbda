#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace platform {

// Judges whether a transfer still gets enough to go on, from the count of
// bytes it has received so far, as the limits of HttpTimeouts say: a transfer
// fails once it has received nothing for the stall limit, or once it has run
// longer than the rate window and received fewer than the rate floor in the
// last window. The window is measured from samples spaced a sixtieth of it
// apart, so a trickle is cut at most that much later than exactly.
class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  TransferPace(const HttpTimeouts& limits, Clock::time_point start);

  // Notes the count received by `now`; counts only grow.
  void Observe(Clock::time_point now, std::int64_t received);
  // Why the transfer must end at `now`, or nothing while it may go on.
  std::optional<std::string> Failure(Clock::time_point now) const;
  // Whether Failure at `now` is the stall limit's, not the rate floor's.
  bool Stalled(Clock::time_point now) const { return now - last_arrival_ >= limits_.stall; }
  // A new request goes on with the transfer at `now`: the stall limit runs
  // from here, the rate floor over the whole transfer as before.
  void Resumed(Clock::time_point now) { last_arrival_ = now; }
  // How long the caller may wait for data before asking Failure again.
  std::chrono::milliseconds NextCheckIn(Clock::time_point now) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::int64_t received;
  };

  HttpTimeouts limits_;
  Clock::duration sample_spacing_;
  Clock::time_point start_;
  Clock::time_point last_arrival_;
  std::int64_t received_ = 0;
  // Oldest first; the first is the newest one at least a window old once
  // the transfer has run that long.
  std::deque<Sample> samples_;
};

}  // namespace platform
