/*
 * Tests the zstd copies that a publish places beside each release file: which files get one, that
 * each copy decodes to its file, and that verify reports a copy that does not. Each test builds a
 * fresh site through PublishFolders and publish::Build, with the date pinned to a fixed day. It
 * then reads the manifest's sections back with ReadManifest and checks their ZstdUrl and ZstdBytes
 * keys against the files on the site. A second build on a later day shows what carries over: a
 * copy made in an earlier build, and the site's compression.txt list of files that did not shrink.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "publish/build_command.h"
#include "publish/compressed_check.h"
#include "publish/site_layout.h"
#include "publish/verify_command.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/sha256_of.h"
#include "tests/support/zstd_bodies.h"
#include "update/manifest_file_keys.h"

namespace testing_support {
namespace {

const update::CivilDate kFirstDay{2024, 5, 10};
const update::CivilDate kSecondDay{2024, 5, 11};

std::string Noise(std::size_t size) {
  // The fixed seed gives the same bytes on every run, and random bytes do not compress, so no zstd
  // copy of them comes out smaller.
  std::mt19937 random(25);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string SiteFileOf(const PublishFolders& folders, const std::string& url) {
  // Strips the kBaseUrl prefix and joins the rest to the site folder, so the url must begin with
  // kBaseUrl; kBaseUrl + "a/b.zst" maps to site + "/a/b.zst".
  return folders.site + "/" + url.substr(std::string(kBaseUrl).size());
}

// The copy a section offers decodes to the section's file.
void ExpectCopyDecodes(const PublishFolders& folders, const ReadSection& section,
                       const std::string& bytes) {
  ASSERT_FALSE(section.zstd_url.empty()) << section.name;
  // A copy must be smaller than the file it stands for, and an empty string from
  // CompressedCopyProblem means the file at ZstdUrl has ZstdBytes bytes and decodes to bytes of
  // this SHA-256 and length.
  EXPECT_EQ(section.zstd_url, section.url + ".zst");
  EXPECT_LT(std::stoll(section.zstd_bytes), static_cast<long long>(bytes.size()));
  EXPECT_EQ(publish::CompressedCopyProblem(SiteFileOf(folders, section.zstd_url),
                                           std::stoll(section.zstd_bytes), Sha256Of(bytes),
                                           static_cast<std::int64_t>(bytes.size())),
            "");
}

publish::VerifyResult VerifySite(const PublishFolders& folders) {
  // Verifies as of kSecondDay, the later of the two build days.
  const publish::VerifyOptions options{folders.site, std::nullopt, kBaseUrl,
                                       folders.Options().date_format};
  return Verify(options, PinnedSetting(kSecondDay));
}

TEST(PublishCompressedCopy, EachFileThatShrinksGetsACopyThatDecodesToIt) {
  PublishFolders folders;
  const ReleaseFiles first = {{"ledger.dll", Ledger(4000, 3)},
                              {"same.dat", Ledger(3000, 5)},
                              {"noise.bin", Noise(20000)},
                              {"tiny.txt", "ok"}};
  folders.WriteRelease(first);
  publish::Build(folders.Options(), PinnedSetting(kFirstDay));
  const std::vector<ReadSection> before = ReadManifest(folders.Manifest());
  ExpectCopyDecodes(folders, SectionNamed(before, "ledger.dll"), first.at("ledger.dll"));
  ExpectCopyDecodes(folders, SectionNamed(before, "same.dat"), first.at("same.dat"));
  for (const char* name : {"noise.bin", "tiny.txt"}) {
    const ReadSection section = SectionNamed(before, name);
    // Joining the two keys gives an empty string only when both ZstdUrl and ZstdBytes are empty.
    EXPECT_EQ(section.zstd_url + section.zstd_bytes, "") << name << ": a copy would not be smaller";
  }
  // The inode of same.dat's placed copy, compared after the second build: a copy replaced by a
  // newly made file would show a different inode.
  struct stat kept_before {};
  ASSERT_EQ(
      stat(SiteFileOf(folders, SectionNamed(before, "same.dat").zstd_url).c_str(), &kept_before),
      0);

  // One changed, one unchanged, one new file.
  ReleaseFiles second = first;
  second["ledger.dll"] = Ledger(4100, 7);
  second["added.cfg"] = Ledger(500, 11);
  folders.WriteRelease(second);
  publish::Build(folders.Options(), PinnedSetting(kSecondDay));
  const std::vector<ReadSection> after = ReadManifest(folders.Manifest());
  ExpectCopyDecodes(folders, SectionNamed(after, "ledger.dll"), second.at("ledger.dll"));
  ExpectCopyDecodes(folders, SectionNamed(after, "added.cfg"), second.at("added.cfg"));
  // ledger.dll changed, so its copy gets a new url rather than overwriting the old one.
  EXPECT_NE(SectionNamed(after, "ledger.dll").zstd_url,
            SectionNamed(before, "ledger.dll").zstd_url);
  EXPECT_EQ(SectionNamed(after, "same.dat").text, SectionNamed(before, "same.dat").text)
      << "an unchanged file's section stays byte for byte";
  struct stat kept_after {};
  ASSERT_EQ(
      stat(SiteFileOf(folders, SectionNamed(after, "same.dat").zstd_url).c_str(), &kept_after), 0);
  EXPECT_EQ(kept_after.st_ino, kept_before.st_ino) << "a placed copy is never made again";
  const publish::VerifyResult verified = VerifySite(folders);
  EXPECT_TRUE(verified.problems.empty()) << ::testing::PrintToString(verified.problems);
}

// What did not shrink is noted on the site (also a file whose sample the
// fastest level cannot shrink), and a file the site names is not compressed
// again, even into a copy that would be smaller.
TEST(PublishCompressedCopy, TheSiteRemembersWhatDidNotShrinkAndDoesNotTryItAgain) {
  PublishFolders folders;
  // compression.txt holds one "copy <sha256>" line for each file whose copy would not be smaller.
  const std::string memory_path = folders.site + "/qv_new/compression.txt";
  ReleaseFiles release = {
      {"ledger.dll", Ledger(4000, 3)}, {"noise.bin", Noise(3 * 1024 * 1024)}, {"tiny.txt", "ok"}};
  folders.WriteRelease(release);
  publish::Build(folders.Options(), PinnedSetting(kFirstDay));
  const std::string noted = ReadFileBytes(memory_path);
  for (const char* name : {"noise.bin", "tiny.txt"}) {
    EXPECT_NE(noted.find("copy " + update::Sha256Text(Sha256Of(release.at(name)))),
              std::string::npos)
        << name;
  }
  // ledger.dll did shrink, so its hash must not appear anywhere in the list.
  EXPECT_EQ(noted.find(update::Sha256Text(Sha256Of(release.at("ledger.dll")))), std::string::npos);

  release["added.cfg"] = Ledger(500, 11);
  // added.cfg would compress well, but listing its hash before it is first published must stop the
  // build from compressing it.
  WriteFileBytes(memory_path,
                 noted + "copy " + update::Sha256Text(Sha256Of(release.at("added.cfg"))) + "\n");
  folders.WriteRelease(release);
  publish::Build(folders.Options(), PinnedSetting(kSecondDay));
  const std::vector<ReadSection> after = ReadManifest(folders.Manifest());
  EXPECT_EQ(SectionNamed(after, "added.cfg").zstd_url, "");
  ExpectCopyDecodes(folders, SectionNamed(after, "ledger.dll"), release.at("ledger.dll"));
}

TEST(PublishCompressedCopy, VerifyFindsACopyThatDoesNotDecodeToTheFile) {
  const std::string ledger = Ledger(4000, 3);
  const struct {
    const char* message;
    // The copy's new bytes from the right ones; nullopt leaves it out.
    std::function<std::optional<std::string>(const std::string&)> copy;
    const char* problem;
  } cases[] = {
      {"missing", [](const std::string&) { return std::nullopt; }, "No such file"},
      {"cut short", [](const std::string& right) { return right.substr(0, right.size() - 1); },
       "bytes, not ZstdBytes"},
      {"a changed byte",
       [](const std::string& right) {
         std::string wrong = right;
         wrong[wrong.size() / 2] = static_cast<char>(wrong[wrong.size() / 2] ^ 0x5a);
         return wrong;
       },
       "decode"},
      {"a sound copy of other bytes of the same length",
       [&](const std::string&) {
         std::string other = ledger;
         other[100] = static_cast<char>(other[100] ^ 1);
         return ZstdFrame(other);
       },
       "does not decode to the bytes SHA256 names"},
      {"a bomb",
       [&](const std::string&) {
         return ZstdStreamFrame(std::string(ledger.size() * 50, 'x'), 17);
       },
       "decodes to more than Bytes"},
      {"a bomb that says its size",
       [&](const std::string&) { return ZstdFrame(std::string(ledger.size() * 50, 'x')); },
       "too much memory"},
      // The updater's decoder refuses it: verify decodes as it does.
      {"a window larger than the file needs",
       [&](const std::string&) { return ZstdStreamFrame(ledger, 27); }, "too much memory"},
  };
  // Each case starts from a fresh site, so one spoiled copy cannot affect another case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    folders.WriteRelease({{"ledger.dll", ledger}});
    publish::Build(folders.Options(), PinnedSetting(kFirstDay));
    const ReadSection section = SectionNamed(ReadManifest(folders.Manifest()), "ledger.dll");
    const std::string path = SiteFileOf(folders, section.zstd_url);
    // The lambda builds the replacement copy from the copy the build placed.
    const std::optional<std::string> copy = c.copy(ReadFileBytes(path));
    // The old copy is removed first, so in the "missing" case nothing stays at the path.
    std::filesystem::remove(path);
    if (copy) {
      WriteFileBytes(path, *copy);
      // Keep ZstdBytes right, so that the decoding itself is what fails.
      if (std::string(c.problem) != "bytes, not ZstdBytes") {
        std::string manifest = folders.Manifest();
        const std::string old_key = "ZstdBytes=" + section.zstd_bytes;
        manifest.replace(manifest.find(old_key), old_key.size(),
                         "ZstdBytes=" + std::to_string(copy->size()));
        WriteFileBytes(publish::ManifestPathIn(folders.site), manifest);
      }
    }
    const publish::VerifyResult verified = VerifySite(folders);
    std::string lines;
    for (const std::string& line : verified.problems) lines += line + "\n";
    EXPECT_NE(lines.find(c.problem), std::string::npos) << lines;
  }
}

}  // namespace
}  // namespace testing_support
