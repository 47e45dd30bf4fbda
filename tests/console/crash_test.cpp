// The crash suite: the real program killed anywhere in --apply never leaves a
// half-written file or a record ahead of its file, and the next run
// completes the update and leaves nothing behind.

#include <gtest/gtest.h>

#include <random>

#include "tests/console/crash_rig.h"

namespace {

TEST(CrashTest, KilledAnywhereTheFilesStayWholeAndTheNextRunCompletes) {
  const unsigned seed = std::random_device{}();
  testing_support::CrashRig rig(seed);
  const testing_support::CrashFigures figures = rig.Run(25);

  std::cout << testing_support::Describe(figures);
  for (const std::string& problem : figures.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(figures.kills, 25);
  const auto& phases = figures.kills_by_phase;
  const auto kills_in = [&phases](testing_support::KillPhase phase) {
    return phases[static_cast<std::size_t>(phase)];
  };
  // The kills reach into the work, not only its start.
  EXPECT_GT(kills_in(testing_support::KillPhase::kInsideTransfer), 0) << "seed " << seed;
}

}  // namespace
