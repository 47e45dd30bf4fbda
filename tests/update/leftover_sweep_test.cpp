#include "update/leftover_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "tests/support/temp_dir.h"
#include "tests/update/check_pass_fixture.h"
#include "update/download_pass.h"
#include "update/kept_part.h"
#include "update/update_check.h"

namespace {

using testing_support::CheckPassTest;
using testing_support::TreeBelow;
using testing_support::WriteFileBytes;

// Temporary files that killed runs left, and files of the user's that only
// look like them, in directories the pass writes into and in one it does not.
TEST_F(CheckPassTest, ThePassRemovesLeftoversOnlyOfItsOwnAndOnlyWhereItWrites) {
  for (const char* directory : {"data", "other", "data/kelvane.dll.moltaro-updater-D1r3ct.part"}) {
    ASSERT_TRUE(std::filesystem::create_directory(app.File(directory)));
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

  update::RunPass(context);

  std::set<std::string> expected = kept;
  for (const char* name : {"kelvane.dll", "update.ini", "data", "data/rates.csv", "other",
                           "data/kelvane.dll.moltaro-updater-D1r3ct.part"}) {
    expected.insert(name);
  }
  EXPECT_EQ(TreeBelow(app.path()), expected);
  EXPECT_EQ(window.RowStatuses(), (std::vector<std::string>{"完成", "完成"}));
}

// A directory that rows reach by different names ("sub/", "link/" for a link
// to it, or "SUB/" on Windows, whose names ignore case; "./") is swept once,
// before the first of them: a second sweep would remove the temporary file
// of a download that is still on its way there.
TEST_F(CheckPassTest, ADirectoryReachedByTwoNamesIsSweptOnce) {
  ASSERT_TRUE(std::filesystem::create_directory(app.File("sub")));
#ifdef _WIN32
  // Wine cannot make a directory link; another spelling names the same one.
  const char* const other_name = "SUB/b.bin";
  const std::set<std::string> other_entries;
#else
  std::filesystem::create_directory_symlink("sub", app.File("link"));
  const char* const other_name = "link/b.bin";
  const std::set<std::string> other_entries{"link"};
#endif
  WriteFileBytes(app.File("sub/a.bin.moltaro-updater-Q1w2E3.part"), "left");
  const char* const names[] = {"sub/a.bin", other_name, "sub/./c.bin", "d.bin", "./e.bin"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string path = "/" + std::to_string(i);
    server.Put(path, names[i]);
    AddRow(names[i], "2024/05/01", path);
  }
  context.parallel_transfers = static_cast<int>(std::size(names));

  update::RunPass(context);

  EXPECT_EQ(window.RowStatuses(), std::vector<std::string>(std::size(names), "完成"));
  std::set<std::string> tree{"sub",   "sub/a.bin", "sub/b.bin", "sub/c.bin",
                             "d.bin", "e.bin",     "update.ini"};
  tree.insert(other_entries.begin(), other_entries.end());
  EXPECT_EQ(TreeBelow(app.path()), tree);
}

// A check sweeps the program directory as a pass does, before it asks for
// the manifest: the temporary files of a check or a pass that were killed
// go, whether the manifest then arrives or not, and the user's files stay.
TEST_F(CheckPassTest, TheCheckRemovesLeftoversBeforeItsRequest) {
  const std::set<std::string> leftovers = {
      "tmp.ini.moltaro-updater-Q1w2E3.part",
      "update.ini.moltaro-updater-Zz9Zz9.part",
  };
  const std::set<std::string> kept = {"tmp.ini.moltaro-updater-notes.part", "tmp.ini.bak"};
  const struct {
    const char* what;
    bool manifest_there;
  } cases[] = {{"the manifest cannot be fetched", false}, {"nothing is newer", true}};
  for (const auto& c : cases) {
    for (const std::string& name : leftovers) WriteFileBytes(app.File(name), "left");
    for (const std::string& name : kept) WriteFileBytes(app.File(name), "the user's");
    if (c.manifest_there) server.Put(update::kManifestPath, "");

    update::RunCheck(context);

    std::set<std::string> expected = kept;
    if (c.manifest_there) expected.insert(update::kManifestCopyName);
    EXPECT_EQ(TreeBelow(app.path()), expected) << c.what;
  }
}

}  // namespace

// Kept parts, which a download cut short leaves on purpose, go only once no
// row lists their body or once they are old; without a list (before the
// manifest is read) only age counts. Fresh temporary files always go.
TEST(KeptPartSweep, APartStaysWhileItsBodyIsListedAndYoung) {
  const std::string listed(64, 'a');
  const std::string unlisted(64, 'b');
  constexpr std::int64_t kDay = 24 * 60 * 60;
  struct Case {
    const char* what;
    std::string name;
    std::int64_t age_seconds;
    bool with_list;
    bool stays;
  };
  const Case cases[] = {
      {"listed, an hour old", "f.bin.moltaro-updater-" + listed + ".part", 3600, true, true},
      {"listed, older than the days parts are kept", "f.bin.moltaro-updater-" + listed + ".part",
       4 * kDay, true, false},
      {"not listed", "f.bin.moltaro-updater-" + unlisted + ".part", 3600, true, false},
      {"no list yet, young", "f.bin.moltaro-updater-" + unlisted + ".part", 3600, false, true},
      {"no list yet, old", "f.bin.moltaro-updater-" + unlisted + ".part", 4 * kDay, false, false},
      {"upper-case digits: no part of ours",
       "f.bin.moltaro-updater-" + std::string(64, 'A') + ".part", 3600, true, true},
      {"a fresh temporary file", "f.bin.moltaro-updater-Ab12Cd.part", 0, true, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    testing_support::TempDir dir;
    WriteFileBytes(dir.File(each.name), "part");
    const auto modified =
        std::filesystem::file_time_type::clock::now() - std::chrono::seconds(each.age_seconds);
    std::filesystem::last_write_time(dir.File(each.name), modified);
    // The parts' ages come from the file system's clock; "now" is the
    // system clock's, so the case's age is counted from it.
    update::KeptParts kept;
    kept.now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (each.with_list) kept.listed.emplace(std::set<std::string, std::less<>>{listed});
    update::RemoveLeftovers(platform::Directory::Open(dir.path()), kept);
    EXPECT_EQ(std::filesystem::exists(dir.File(each.name)), each.stays);
  }
}

// At start only what an update of the program itself left goes: the program
// set aside (or its killed replacement's file), by the program's own name.
// A kept part of the program's body, which the next pass goes on from, and
// the temporary files of other files, even ones whose names begin with the
// program's, are left to the pass and its own rules.
TEST(OldProgramSweep, OnlyTheProgramsOwnTemporaryNamesGo) {
  const std::string program = "moltaro-updater.exe";
  const struct {
    std::string name;
    bool stays;
  } cases[] = {
      {program, true},
      {program + ".moltaro-updater-Ab12Cd.part", false},
      {program + ".moltaro-updater-" + std::string(64, 'a') + ".part", true},
      {program + ".log.moltaro-updater-Ab12Cd.part", true},
      {"kelvane.dll.moltaro-updater-Ab12Cd.part", true},
      {program + ".moltaro-updater-Ab12Cd.part.bak", true},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) WriteFileBytes(dir.File(c.name), "bytes");

  EXPECT_EQ(update::RemoveOldPrograms(platform::Directory::Open(dir.path()), program), 1);

  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir.File(c.name)), c.stays) << c.name;
  }
}
