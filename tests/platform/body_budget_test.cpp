#include "platform/body_budget.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using platform::BodyBudget;
using std::chrono::milliseconds;

// The budget decided with time as a value: a transfer requested at `start`
// with a budget of 300 s, looked at some time later.
TEST(BodyBudgetTest, EndsATransferWhoseBodyHasNotBegunInTime) {
  const BodyBudget::Clock::time_point start{std::chrono::hours(1)};
  constexpr milliseconds kBudget(300000);
  const struct {
    const char* name;
    milliseconds after;
    bool body_arrived;
    bool fails;
    milliseconds next_check;
  } cases[] = {
      {"at the request", milliseconds(0), false, false, kBudget},
      {"a millisecond short of the budget", kBudget - milliseconds(1), false, false,
       milliseconds(1)},
      {"at the budget", kBudget, false, true, milliseconds(0)},
      {"long after it", kBudget * 30, false, true, milliseconds(0)},
      {"a body that began in time, long after it", kBudget * 30, true, false, milliseconds::max()},
  };
  const BodyBudget budget(kBudget, start);
  for (const auto& c : cases) {
    const auto now = start + c.after;
    const auto failure = budget.Failure(now, c.body_arrived);
    EXPECT_EQ(failure.has_value(), c.fails) << c.name;
    if (failure) {
      EXPECT_EQ(*failure, "no body within 300000 ms of the request") << c.name;
    }
    EXPECT_EQ(budget.NextCheckIn(now, c.body_arrived), c.next_check) << c.name;
  }
}

// A wait never ends just short of the budget: a part of a millisecond left
// is waited for as a whole one.
TEST(BodyBudgetTest, WaitsAreRoundedUp) {
  const BodyBudget::Clock::time_point start{};
  const BodyBudget budget(milliseconds(10), start);
  EXPECT_EQ(budget.NextCheckIn(start + std::chrono::microseconds(9001), false), milliseconds(1));
}

}  // namespace
