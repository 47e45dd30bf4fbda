#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// Bounds the time from a transfer's first request until the first byte of
// its final response's body, redirects and every answer passed through
// included. The stall limit and the rate floor let a server that sends a
// little now and then hold a transfer for hours with status lines, header
// lines and redirects alone; an honest server has sent its headers, and
// the first of the body, well within this.
class BodyBudget {
 public:
  using Clock = std::chrono::steady_clock;

  BodyBudget(std::chrono::milliseconds budget, Clock::time_point requested)
      : budget_(budget), due_(requested + budget) {}

  // Why the transfer must end at `now`, or nothing while it may go on:
  // once the body has begun to arrive, the budget no longer applies.
  std::optional<std::string> Failure(Clock::time_point now, bool body_arrived) const;
  // How long the caller may wait before asking Failure again.
  std::chrono::milliseconds NextCheckIn(Clock::time_point now, bool body_arrived) const;

 private:
  std::chrono::milliseconds budget_;
  Clock::time_point due_;
};

}  // namespace platform
