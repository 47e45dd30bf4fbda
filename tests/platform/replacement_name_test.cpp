/*
 * Checks that each temporary file a ReplacementFile makes beside a target has a name that starts
 * with the target's name and then the updater's marker, and that IsReplacementName accepts that
 * name. It also checks that no two of these names are the same. The first test makes real files in
 * a temporary folder. The second runs a table of look-alike names through the predicate alone.
 */
#include "platform/replacement_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/replacement_file.h"
#include "tests/support/temp_dir.h"

namespace {

// rfind gives npos when there is no '/', and npos + 1 wraps to 0, so a bare name comes back whole.
std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(ReplacementName, EveryTemporaryFileIsNamedAfterItsTargetAndRecognised) {
  testing_support::TempDir dir;
  std::set<std::string> names;
  for (const std::string target : {"kelvane.dll", "a", "name with spaces.txt", "中文.ini"}) {
    for (int i = 0; i < 20; ++i) {
      // Each ReplacementFile lives for one iteration only, yet every name it gave must still
      // differ from all earlier ones.
      const platform::ReplacementFile file(dir.File(target));
      const std::string name = FileNameOf(file.temporary_path());
      // rfind from position 0 can match only at the start, so a result of 0 means the name begins
      // with the target and the marker.
      EXPECT_EQ(name.rfind(target + ".moltaro-updater-", 0), 0u) << name;
      EXPECT_TRUE(platform::IsReplacementName(name)) << name;
      names.insert(name);
    }
  }
  // Four targets times twenty files gives 80; any repeated name would leave the set smaller.
  EXPECT_EQ(names.size(), 80u) << "every one unique";
}

// The cases fix the whole shape: a nonempty name before the marker, the marker in lower case,
// exactly six letters or digits, and ".part" with nothing after it.
TEST(ReplacementName, NamesThatOnlyLookAlikeAreNotTheUpdaters) {
  const struct {
    const char* name;
    bool ours;
    const char* what;
  } cases[] = {
      {"kelvane.dll.moltaro-updater-Ab12Cd.part", true, "a download's"},
      {"update.ini.moltaro-updater-000000.part", true, "the record's"},
      {"x.moltaro-updater-zZzZzZ.part", true, "a one-letter name's"},
      {".moltaro-updater-Ab12Cd.part", false, "no file's name before the marker"},
      {"kelvane.dll.moltaro-updater-Ab12C.part", false, "five characters"},
      {"kelvane.dll.moltaro-updater-Ab12Cde.part", false, "seven characters"},
      {"kelvane.dll.moltaro-updater-Ab-2Cd.part", false, "not only letters and digits"},
      {"kelvane.dll.moltaro-updater-notes.part", false, "a word of the user's"},
      {"kelvane.dll.moltaro-updater-Ab12Cd.part.bak", false, "a copy of one"},
      {"kelvane.dll.moltaro-updater-Ab12Cd.partial", false, "another ending"},
      {"kelvane.dll.Moltaro-Updater-Ab12Cd.part", false, "the marker in other letters"},
      {"kelvane.dll.Ab12Cd.part", false, "other programs' partial downloads"},
      {"kelvane.dll", false, "a plain file"},
      {"kelvane.dll.moltaro-updater-"
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.part",
       false, "a kept part, of a pattern of its own"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsReplacementName(c.name), c.ours) << c.what << ": " << c.name;
  }
}

}  // namespace
