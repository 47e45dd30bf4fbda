#include "update/leftover_sweep.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include "tests/update/check_pass_fixture.h"
#include "update/download_pass.h"

namespace {

using testing_support::CheckPassTest;
using testing_support::TreeBelow;
using testing_support::WriteFileBytes;

// Temporary files that killed runs left, and files of the user's that only
// look like them, in directories the pass writes into and in one it does not.
TEST_F(CheckPassTest, ThePassRemovesLeftoversOnlyOfItsOwnAndOnlyWhereItWrites) {
  for (const char* directory : {"data", "other", "data/kelvane.dll.moltaro-updater-D1r3ct.part"}) {
    ASSERT_EQ(mkdir(app.File(directory).c_str(), 0755), 0);
  }
  const std::set<std::string> leftovers = {
      "kelvane.dll.moltaro-updater-Q1w2E3.part",  // beside a file the pass fetches
      "update.ini.moltaro-updater-Zz9Zz9.part",   // beside the record
      "gone.dll.moltaro-updater-aaaaaa.part",     // of a file no longer listed
      "data/rates.csv.moltaro-updater-b1b1b1.part",
  };
  const std::set<std::string> kept = {
      "kelvane.dll.moltaro-updater-notes.part", "kelvane.dll.Ab12Cd.part",
      "data/rates.csv.moltaro-updater-b1b1b1.part.bak",
      "other/x.moltaro-updater-c2c2c2.part",  // the pass writes nothing there
  };
  for (const std::string& name : leftovers) WriteFileBytes(app.File(name), "left");
  for (const std::string& name : kept) WriteFileBytes(app.File(name), "the user's");
  server.Put("/kelvane.dll", "new dll");
  server.Put("/rates.csv", "new rates");
  AddRow("kelvane.dll", "2024/05/01", "/kelvane.dll");
  AddRow("data/rates.csv", "2024/05/01", "/rates.csv");

  update::Button2Click(context);

  std::set<std::string> expected = kept;
  for (const char* name : {"kelvane.dll", "update.ini", "data", "data/rates.csv", "other",
                           "data/kelvane.dll.moltaro-updater-D1r3ct.part"}) {
    expected.insert(name);
  }
  EXPECT_EQ(TreeBelow(app.path()), expected);
  EXPECT_EQ(window.RowStatuses(), (std::vector<std::string>{"完成", "完成"}));
}

}  // namespace
