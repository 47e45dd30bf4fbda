// The stall and rate-floor rules of a transfer with time as a value: each
// case notes the bytes received at made-up moments after the start and asks
// at one moment whether the transfer must end, on either side of each
// rule's edge. The tests on real sockets (http_client_test.cpp) show the
// client applying the rules; these show where the edges lie.

#include "platform/transfer_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = platform::TransferPace::Clock;

// Stall after 10 s of silence; at least 6000 bytes in every 60 s once the
// transfer has run longer than 60 s (samples 1 s apart).
platform::HttpTimeouts Limits() {
  platform::HttpTimeouts limits;
  limits.stall = std::chrono::seconds(10);
  limits.rate_window = std::chrono::seconds(60);
  limits.rate_floor = 6000;
  return limits;
}

constexpr char kStalled[] = "nothing received for 10000 ms";
constexpr char kTooSlow[] = "fewer than 6000 bytes received in 60000 ms";

struct Seen {
  std::int64_t at_ms;  // after the start
  std::int64_t received;
};

// 1 byte more every `every_ms` from `from_ms` up to `to_ms`, after `base`
// bytes: a trickle that never stalls.
std::vector<Seen> Trickle(std::int64_t from_ms, std::int64_t to_ms, std::int64_t every_ms,
                          std::int64_t base = 0, std::int64_t step = 1) {
  std::vector<Seen> seen;
  for (std::int64_t at = from_ms; at <= to_ms; at += every_ms) {
    base += step;
    seen.push_back({at, base});
  }
  return seen;
}

std::vector<Seen> Then(std::vector<Seen> first, const std::vector<Seen>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(TransferPaceTest, EachRuleCutsAtItsEdgeAndNotBefore) {
  const struct {
    const char* what;
    std::vector<Seen> seen;
    std::int64_t asked_at_ms;
    std::string failure;  // empty: the transfer goes on
  } cases[] = {
      // The stall limit, from the start or from the last byte that came.
      {"silent from the start, just short of the stall limit", {}, 9'999, ""},
      {"silent from the start for the stall limit", {}, 10'000, kStalled},
      {"a byte restarts the stall clock", {{9'000, 1}}, 18'999, ""},
      {"silent for the limit after the last byte", {{9'000, 1}}, 19'000, kStalled},
      {"looks that find no new byte do not restart it", {{5'000, 0}, {9'000, 0}}, 10'000, kStalled},
      {"the same count seen again does not restart it", {{2'000, 7}, {8'000, 7}}, 12'000, kStalled},
      // The rate floor, only once the transfer has run longer than the window.
      {"a trickle is never cut within the window", Trickle(1'000, 60'000, 1'000), 60'000, ""},
      {"a trickle is cut just past the window", Trickle(1'000, 60'001, 1'000), 60'001, kTooSlow},
      {"just enough in the last window goes on", Trickle(1'000, 61'000, 1'000, 0, 100), 61'000, ""},
      {"one byte short of the floor in the last window",
       Then(Trickle(1'000, 60'000, 1'000, 0, 100), {{61'000, 6'099}}), 61'000, kTooSlow},
      {"what came before the last window does not count",
       Then({{1'000, 1'000'000}}, Trickle(2'000, 62'000, 1'000, 1'000'000)), 62'000, kTooSlow},
      {"a burst inside the last window counts",
       Then(Trickle(1'000, 30'000, 1'000), Trickle(31'000, 61'000, 1'000, 30, 200)), 61'000, ""},
      {"a stall past the window is told as a stall", Trickle(1'000, 55'000, 1'000), 65'000,
       kStalled},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    platform::TransferPace pace(Limits(), start);
    for (const Seen& seen : c.seen) pace.Observe(start + milliseconds(seen.at_ms), seen.received);
    const Clock::time_point asked = start + milliseconds(c.asked_at_ms);
    pace.Observe(asked, c.seen.empty() ? 0 : c.seen.back().received);
    EXPECT_EQ(pace.Failure(asked).value_or(""), c.failure) << c.what;
  }
}

TEST(TransferPaceTest, TheNextLookComesBeforeTheStallLimitAndAtLeastEverySample) {
  const struct {
    const char* what;
    std::int64_t window_ms;
    std::vector<Seen> seen;
    std::int64_t asked_at_ms;
    std::int64_t wait_ms;
  } cases[] = {
      {"at the start: one sample's spacing", 60'000, {}, 0, 1'000},
      {"the stall limit nearer than a sample", 60'000, {}, 9'700, 300},
      {"a byte puts the stall limit off again", 60'000, {{9'700, 1}}, 9'700, 1'000},
      {"at the stall limit: at once", 60'000, {}, 10'000, 0},
      {"past it: at once, never a negative wait", 60'000, {}, 12'000, 0},
      {"a short window: its sixtieth", 150, {}, 0, 2},
      {"a window under 60 ms: every millisecond", 30, {}, 0, 1},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    platform::HttpTimeouts limits = Limits();
    limits.rate_window = milliseconds(c.window_ms);
    platform::TransferPace pace(limits, start);
    for (const Seen& seen : c.seen) pace.Observe(start + milliseconds(seen.at_ms), seen.received);
    EXPECT_EQ(pace.NextCheckIn(start + milliseconds(c.asked_at_ms)), milliseconds(c.wait_ms))
        << c.what;
  }
}

}  // namespace
