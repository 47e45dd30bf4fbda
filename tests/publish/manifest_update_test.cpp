#include "publish/manifest_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_dates.h"

namespace testing_support {
namespace {

using publish::FileChange;
using publish::PublishedFile;
using publish::UpdateManifest;

const std::string kOldDigest(64, 'a');
const std::string kNewDigest(64, 'b');

update::DateSettings Today() {
  return PinnedDates(update::ShortDateFormat::FromPattern("%Y/%-m/%-d"), {2024, 5, 10});
}

// A manifest written by hand, before the publisher: a preamble, LF line
// ends, comments, quotes, keys in another order, and sections the updater
// reads in ways a writer must keep.
TEST(PublishManifestUpdate, AHandWrittenManifestKeepsWhatItCanAndEditsInPlace) {
  const std::string old_manifest =
      "; Moltaro update manifest\n"
      "\n"
      "[app]\n"
      "Name=\"kelvane.dll\"\n"
      "URL=http://old.example.invalid/kelvane.dll\n"
      "Date=2024/4/1\n"
      "Size=96 KB\n"
      "SHA256=" +
      kOldDigest +
      "\n"
      "Bytes=1\n"
      "; the read-me follows\n"
      "[readme]\n"
      "Name=readme.txt\n"
      "Date=2024/4/1\n"
      "[APP]\n"
      "Name=ghost.txt\n"
      "[future]\n"
      "Name=rates.csv\n"
      "Date=2030/1/1\n"
      "SHA256=" +
      kOldDigest +
      "\n"
      "[File1]\n"
      "Name=old.txt\n"
      "Size=3 B";
  const std::vector<PublishedFile> files = {
      {"kelvane.dll", kOldDigest, 98304, "http://new.example.invalid/files/a/kelvane.dll", "", 0},
      {"readme.txt", kNewDigest, 21, "http://new.example.invalid/files/b/readme.txt", "", 0},
      {"rates.csv", kNewDigest, 52, "http://new.example.invalid/files/b/rates.csv", "", 0},
      {"File1", kNewDigest, 5, "http://new.example.invalid/files/b/File1", "", 0},
  };
  const publish::ManifestUpdate update =
      UpdateManifest(old_manifest, files, Today(), platform::CodePage::kSingleByte);

  const std::string expected =
      "; Moltaro update manifest\n"
      "\n"
      // Unchanged bytes: the Date stays; the address and the wrong Bytes are
      // mended in place.
      "[app]\n"
      "Name=\"kelvane.dll\"\n"
      "URL=http://new.example.invalid/files/a/kelvane.dll\n"
      "Date=2024/4/1\n"
      "Size=96 KB\n"
      "SHA256=" +
      kOldDigest +
      "\n"
      "Bytes=98304\n"
      "; the read-me follows\n"
      // No SHA256 before: the bytes cannot be known to be the same, so the
      // file counts as changed and is dated today; missing keys follow the
      // section's last key.
      "[readme]\n"
      "Name=readme.txt\n"
      "Date=2024/5/10\n"
      "Size=21 B\n"
      "URL=http://new.example.invalid/files/b/readme.txt\n"
      "SHA256=" +
      kNewDigest +
      "\n"
      "Bytes=21\n"
      // [APP] repeats [app]: the updater reads [app] twice, so it goes.
      // Changed bytes under a Date later than today keep that Date.
      "[future]\n"
      "Name=rates.csv\n"
      "Date=2030/1/1\n"
      "SHA256=" +
      kNewDigest +
      "\n"
      "Size=52 B\n"
      "URL=http://new.example.invalid/files/b/rates.csv\n"
      "Bytes=52\n"
      // [File1] left with old.txt. A new section takes a name no section had.
      "[File2]\n"
      "Name=File1\n"
      "Date=2024/5/10\n"
      "Size=5 B\n"
      "URL=http://new.example.invalid/files/b/File1\n"
      "SHA256=" +
      kNewDigest +
      "\n"
      "Bytes=5\n";
  EXPECT_EQ(update.bytes, expected);

  std::vector<std::pair<FileChange, std::string>> changes;
  for (const auto& change : update.changes) changes.emplace_back(change.change, change.name);
  EXPECT_EQ(changes, (std::vector<std::pair<FileChange, std::string>>{
                         {FileChange::kUnchanged, "kelvane.dll"},
                         {FileChange::kChanged, "readme.txt"},
                         {FileChange::kChanged, "rates.csv"},
                         {FileChange::kRemoved, "old.txt"},
                         {FileChange::kAdded, "File1"}}));
  EXPECT_TRUE(update.changes[0].new_address);
  EXPECT_EQ(update.changes[3].size_text, "3 B");
}

}  // namespace
}  // namespace testing_support
