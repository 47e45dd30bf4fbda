/*
 * Tests the patches a publish offers for a changed file, which rebuild its new bytes from the
 * previous release's bytes. A patch is offered only when it is smaller than the file's compressed
 * copy. The site is built twice: kFirst on day one, then SecondRelease on day two. Checks read the
 * ledger.dll section's PatchBase, PatchUrl and PatchBytes keys and decode the patch with
 * CompressedCopyProblem, given the base bytes. Problems runs verify as of day three, and each
 * spoil case damages the site between the build and the verify.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "publish/build_command.h"
#include "publish/compressed_check.h"
#include "publish/site_layout.h"
#include "publish/verify_command.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/sha256_of.h"
#include "tests/support/zstd_bodies.h"

namespace testing_support {
namespace {

const update::CivilDate kFirstDay{2024, 5, 10};
const update::CivilDate kSecondDay{2024, 5, 11};
const update::CivilDate kThirdDay{2024, 5, 12};

// The seed chooses the noise, so seeds 1 and 2 give the same size but unrelated bytes, and no
// patch between them can be smaller.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string SiteFileOf(const PublishFolders& folders, const std::string& url) {
  return folders.site + "/" + url.substr(std::string(kBaseUrl).size());
}

std::string Problems(const PublishFolders& folders) {
  const publish::VerifyOptions options{folders.site, std::nullopt, kBaseUrl,
                                       folders.Options().date_format};
  std::string lines;
  // Joins verify's problem lines, so an empty string means verify found nothing.
  for (const std::string& line : Verify(options, PinnedSetting(kThirdDay)).problems) {
    lines += line + "\n";
  }
  return lines;
}

const ReleaseFiles kFirst = {{"ledger.dll", Ledger(20000, 3)},
                             {"same.dat", Ledger(3000, 5)},
                             {"noise.bin", Noise(30000, 1)}};

// The second release: ledger.dll edited, same.dat unchanged, noise.bin
// replaced by other noise (no patch can be smaller), added.cfg new.
ReleaseFiles SecondRelease() {
  ReleaseFiles second = kFirst;
  second["ledger.dll"] = Edited(kFirst.at("ledger.dll"));
  second["noise.bin"] = Noise(30000, 2);
  second["added.cfg"] = Ledger(500, 11);
  return second;
}

void PublishTwice(PublishFolders& folders) {
  folders.WriteRelease(kFirst);
  publish::Build(folders.Options(), PinnedSetting(kFirstDay));
  folders.WriteRelease(SecondRelease());
  publish::Build(folders.Options(), PinnedSetting(kSecondDay));
}

TEST(PublishFilePatch, AChangedFileGetsAPatchFromItsPreviousReleaseWhenThatIsSmaller) {
  PublishFolders folders;
  PublishTwice(folders);
  const ReleaseFiles second = SecondRelease();
  const std::vector<ReadSection> sections = ReadManifest(folders.Manifest());

  const ReadSection ledger = SectionNamed(sections, "ledger.dll");
  // PatchBase is the hex SHA-256 of the previous release's ledger.dll, the bytes the patch is
  // applied to.
  EXPECT_EQ(ledger.patch_base, Sha256Hex(kFirst.at("ledger.dll"))) << "the previous release";
  EXPECT_EQ(ledger.patch_url, ledger.url + ".from-" + ledger.patch_base + ".zstpatch");
  ASSERT_FALSE(ledger.patch_bytes.empty());
  // A patch of under a fifth of the compressed copy's size: for example, 900 patch bytes pass
  // against 5000 ZstdBytes, since 900 × 5 = 4500 is less than 5000.
  EXPECT_LT(std::stoll(ledger.patch_bytes) * 5, std::stoll(ledger.zstd_bytes))
      << "a few edits cost a small part of the compressed copy";
  const std::string& new_bytes = second.at("ledger.dll");
  // Passing the base bytes and the key name "PatchBytes" makes CompressedCopyProblem decode the
  // file as a patch against that base.
  EXPECT_EQ(publish::CompressedCopyProblem(SiteFileOf(folders, ledger.patch_url),
                                           std::stoll(ledger.patch_bytes), Sha256Of(new_bytes),
                                           static_cast<std::int64_t>(new_bytes.size()),
                                           kFirst.at("ledger.dll"), "PatchBytes"),
            "");
  EXPECT_NE(publish::CompressedCopyProblem(SiteFileOf(folders, ledger.patch_url),
                                           std::stoll(ledger.patch_bytes), Sha256Of(new_bytes),
                                           static_cast<std::int64_t>(new_bytes.size())),
            "")
      << "without its base the patch is no copy of the file";

  for (const char* name : {"same.dat", "noise.bin", "added.cfg"}) {
    const ReadSection section = SectionNamed(sections, name);
    EXPECT_EQ(section.patch_base + section.patch_url + section.patch_bytes, "")
        << name << ": unchanged, no smaller than its copy or the file, or new";
  }
  EXPECT_EQ(Problems(folders), "");

  // The same release again: the manifest stays as it is, patches included.
  const std::string manifest = folders.Manifest();
  const publish::BuildResult again = publish::Build(folders.Options(), PinnedSetting(kThirdDay));
  // An unchanged release writes no manifest, so the existing patch keys are kept as they are.
  EXPECT_FALSE(again.manifest_written);
  EXPECT_EQ(folders.Manifest(), manifest);

  // A third release whose ledger.dll no patch or copy makes smaller: the
  // keys that described the second release's go empty.
  ReleaseFiles third = second;
  // Fresh noise at 40000 bytes shrinks neither as a patch nor as a copy, so all five keys must be
  // cleared, not left from the second release.
  third["ledger.dll"] = Noise(40000, 3);
  folders.WriteRelease(third);
  publish::Build(folders.Options(), PinnedSetting(kThirdDay));
  const ReadSection replaced = SectionNamed(ReadManifest(folders.Manifest()), "ledger.dll");
  EXPECT_EQ(replaced.patch_base + replaced.patch_url + replaced.patch_bytes + replaced.zstd_url +
                replaced.zstd_bytes,
            "");
  EXPECT_EQ(Problems(folders), "");
}

TEST(PublishFilePatch, VerifyFindsAPatchThatDoesNotDecodeToTheFile) {
  const struct {
    const char* message;
    std::function<void(const PublishFolders&, const ReadSection&)> spoil;
    const char* problem;
  } cases[] = {
      {"a changed byte",
       [](const PublishFolders& folders, const ReadSection& section) {
         const std::string path = SiteFileOf(folders, section.patch_url);
         std::string wrong = ReadFileBytes(path);
         // XOR with 0x5a always changes the middle byte, so the patch cannot decode as before.
         wrong[wrong.size() / 2] = static_cast<char>(wrong[wrong.size() / 2] ^ 0x5a);
         std::filesystem::remove(path);
         WriteFileBytes(path, wrong);
       },
       "decode"},
      {"its base gone from the site",
       [](const PublishFolders& folders, const ReadSection&) {
         // Removes the first release's ledger.dll content file, which is the base that PatchBase
         // names.
         std::filesystem::remove(
             SiteFileOf(folders, ContentUrl(kBaseUrl, kFirst.at("ledger.dll"), "ledger.dll")));
       },
       "missing, though PatchBase names it"},
      {"another base named",
       [](const PublishFolders& folders, const ReadSection& section) {
         std::string manifest = folders.Manifest();
         const std::string other = Sha256Hex(kFirst.at("same.dat"));
         // Both hashes are hex SHA-256 of equal length, so replacing the first occurrence of the
         // base leaves the rest of the manifest in place.
         manifest.replace(manifest.find(section.patch_base), other.size(), other);
         WriteFileBytes(publish::ManifestPathIn(folders.site), manifest);
       },
       "missing, though PatchBase names it"},
      {"PatchBytes wrong",
       [](const PublishFolders& folders, const ReadSection& section) {
         std::string manifest = folders.Manifest();
         const std::string key = "PatchBytes=" + section.patch_bytes;
         // Appending "1" to the value makes it ten times plus one, so 812 becomes 8121 and no
         // longer matches the patch's size.
         manifest.replace(manifest.find(key), key.size(), key + "1");
         WriteFileBytes(publish::ManifestPathIn(folders.site), manifest);
       },
       "bytes, not PatchBytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    PublishTwice(folders);
    c.spoil(folders, SectionNamed(ReadManifest(folders.Manifest()), "ledger.dll"));
    const std::string problems = Problems(folders);
    EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
  }
}

}  // namespace
}  // namespace testing_support
