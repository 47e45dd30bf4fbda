#include "update/reserved_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using platform::FileNameSpelling;

constexpr std::string_view kProgram[] = {"moltaro-updater"};

// Which names land on a file of the updater's own, byte for byte and as
// Windows reads them, and what the refusal says.
TEST(ReservedNames, NamesThatLandOnTheUpdatersOwnFiles) {
  const struct {
    const char* name;
    bool exact;    // reserved under FileNameSpelling::kExact
    bool windows;  // reserved under FileNameSpelling::kWindows
    const char* says;
  } cases[] = {
      {"update.ini", true, true, "the updater keeps its own update.ini in the program folder"},
      {"tmp.ini", true, true, "the updater keeps its own tmp.ini in the program folder"},
      {"./tmp.ini", true, true, "tmp.ini"},
      {".\\update.ini", true, true, "update.ini"},
      {".//./update.ini", true, true, "update.ini"},
      {"UPDATE.INI", false, true, "update.ini"},
      {"Tmp.Ini", false, true, "tmp.ini"},
      {"update.ini.", false, true, "update.ini"},
      {"update.ini . .", false, true, "update.ini"},
      {"./moltaro-updater", true, true,
       "the updater's own program is moltaro-updater, replaced only by a row named exactly so"},
      {".\\Moltaro-Updater", false, true, "moltaro-updater"},
      {"sub/../moltaro-updater", false, false, ""},  // the name rule's
      {"kelvane.dll.moltaro-updater-abc123.part", true, true, "temporary files"},
      {"sub\\data.csv.moltaro-updater-Z9z9Z9.part", true, true, "temporary files"},
      {"kelvane.dll.MOLTARO-UPDATER-abc123.PART", false, true, "temporary files"},
      {"kelvane.dll.moltaro-updater-abc123.part.", false, true, "temporary files"},
      // Not the updater's own.
      {"sub/update.ini", false, false, ""},
      {"update.ini\\x", false, false, ""},
      {"update.ini.bak", false, false, ""},
      {"tmp.ini2", false, false, ""},
      {"moltaro-updater.exe", false, false, ""},
      // The program's own name, exactly (as Windows folds it there): the
      // row that replaces the updater.
      {"moltaro-updater", false, false, ""},
      {"MOLTARO-UPDATER", false, false, ""},
      {"moltaro-updater. ", false, false, ""},
      {"kelvane.dll.moltaro-updater-abc12.part", false, false, ""},
      {"kelvane.dll", false, false, ""},
      // The name rule refuses these already; it says why.
      {"sub/../update.ini", false, false, ""},
      {"/update.ini", false, false, ""},
  };
  for (const auto& c : cases) {
    for (const auto& [spelling, reserved] : {std::pair{FileNameSpelling::kExact, c.exact},
                                             std::pair{FileNameSpelling::kWindows, c.windows}}) {
      const std::string problem =
          update::ReservedNameProblem(c.name, kProgram, spelling, platform::CodePage::kSingleByte);
      const char* as = spelling == FileNameSpelling::kExact ? "exact" : "windows";
      EXPECT_EQ(!problem.empty(), reserved) << c.name << " (" << as << "): " << problem;
      if (reserved) {
        EXPECT_NE(problem.find(c.says), std::string::npos) << c.name << ": " << problem;
      }
    }
  }
}

}  // namespace
