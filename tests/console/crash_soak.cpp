// The crash rig's long run: crash_soak [kills] [seed]. Prints the kills per
// phase as it goes and every problem found; exits 1 when there was one.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "tests/console/crash_rig.h"

int main(int argc, char* argv[]) {
  const int kills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const unsigned seed =
      argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
  if (kills <= 0) {
    std::cerr << "usage: crash_soak [kills] [seed]\n";
    return 2;
  }
  testing_support::CrashRig rig(seed);
  int next_report = 100;
  const testing_support::CrashFigures figures =
      rig.Run(kills, [&next_report](const testing_support::CrashFigures& so_far) {
        if (so_far.kills < next_report) return;
        next_report += 100;
        std::cout << so_far.kills << " kills, " << so_far.problems.size() << " problems"
                  << std::endl;
      });
  for (const std::string& problem : figures.problems) std::cout << "PROBLEM " << problem << "\n";
  std::cout << testing_support::Describe(figures);
  return figures.problems.empty() ? 0 : 1;
}
