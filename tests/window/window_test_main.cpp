#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/environment.h"

// The window tests need one QApplication for the whole program. They run on
// the offscreen platform, so they need no display and show nothing.
int main(int argc, char* argv[]) {
  testing_support::ScopedEnvironment environment;
  environment.Set("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
