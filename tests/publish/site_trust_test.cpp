// What a publish builds on of the site it finds: only a manifest its
// signature vouches for, and a signature only when there is something new
// to sign.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/digest.h"
#include "platform/ini_edit.h"
#include "publish/build_command.h"
#include "publish/command_line.h"
#include "publish/minisign_signer.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "publish/verify_command.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/minisign_tool.h"
#include "update/manifest_signature.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

const update::CivilDate kDay{2024, 5, 10};
constexpr update::UnixSeconds kNow = 1715300000;

// The signature's trusted timestamp, as the updater reads it.
update::UnixSeconds SignedAt(const PublishFolders& folders, const MinisignKeyPair& pair) {
  const std::vector<update::MinisignPublicKey> keys = {
      publish::ReadPublicKeyFile(pair.public_key_file())};
  const update::SignatureVerdict verdict = update::VerifyManifestSignature(
      folders.Manifest(), folders.Signature(), keys, std::nullopt, kNow);
  EXPECT_TRUE(verdict.accepted()) << verdict.reason;
  return verdict.timestamp.value_or(0);
}

// A site whose manifest someone changed: the next publish signs none of it.
// Each case spoils a signed site; the publish of a release with a file more
// is refused with one line and the site left as it was, verify finds the
// same without being given a key (the site remembers its keys), and
// --from-release rebuilds every section from the release, dated today.
TEST(PublishSiteTrust, NothingOfAManifestItsSignatureDoesNotVouchForIsSignedAgain) {
  const MinisignKeyPair pair;
  const MinisignKeyPair stranger;
  const struct {
    const char* what;
    std::function<void(const PublishFolders&)> spoil;
    const char* why;
  } cases[] = {
      {"a Date set far ahead and a key added",
       [](const PublishFolders& f) {
         f.EditManifest("File2", "Date", "2099/1/1");
         f.EditManifest("File2", "X", "planted");
       },
       "manifest signature refused (file signature)"},
      {"the signature removed",
       [](const PublishFolders& f) { fs::remove(publish::SignaturePathIn(f.site)); },
       "qv_update.txt.minisig is missing"},
      {"the manifest signed again with another key",
       [&](const PublishFolders& f) {
         f.EditManifest("File2", "Date", "2099/1/1");
         WriteFileBytes(publish::SignaturePathIn(f.site),
                        stranger.Sign(f.Manifest(), "timestamp:1715300001"));
       },
       "manifest signature refused (key id)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PublishFolders folders;
    folders.WriteRelease(SampleRelease());
    Build(folders.SignedOptions(pair), PinnedSetting(kDay, kNow));
    c.spoil(folders);
    const std::string manifest = folders.Manifest();
    const std::string signature = folders.Signature();

    ReleaseFiles next = SampleRelease();
    next["notes.txt"] = "new in this release";
    folders.WriteRelease(next);
    const update::CivilDate later{2024, 6, 1};
    try {
      Build(folders.SignedOptions(pair), PinnedSetting(later, kNow + 60));
      ADD_FAILURE() << "published";
    } catch (const publish::PublishError& error) {
      const std::string line = error.what();
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_NE(line.find("qv_update.txt does not verify with the keys this site is signed with"),
                std::string::npos)
          << line;
      EXPECT_NE(line.find(c.why), std::string::npos) << line;
      EXPECT_NE(line.find("--from-release"), std::string::npos) << line;
    }
    EXPECT_EQ(folders.Manifest(), manifest);
    EXPECT_EQ(folders.Signature(), signature);

    const publish::VerifyResult verified =
        publish::Verify({folders.site, std::nullopt, std::nullopt, folders.Options().date_format},
                        PinnedSetting(later, kNow + 60));
    EXPECT_TRUE(verified.signature_checked);
    EXPECT_FALSE(verified.problems.empty());

    publish::BuildOptions rebuild = folders.SignedOptions(pair);
    rebuild.from_release = true;
    Build(rebuild, PinnedSetting(later, kNow + 60));
    EXPECT_TRUE(pair.Verifies(publish::ManifestPathIn(folders.site),
                              publish::SignaturePathIn(folders.site)));
    const std::vector<ReadSection> sections = ReadManifest(folders.Manifest());
    EXPECT_EQ(sections.size(), next.size());
    for (const ReadSection& section : sections) {
      EXPECT_EQ(section.date, "2024/6/1") << section.name;
      EXPECT_EQ(section.text.find("X="), std::string::npos) << section.text;
    }
    EXPECT_GT(SignedAt(folders, pair), kNow);
  }
}

// The site remembers the keys it was signed with: a publish with a new key
// (its clients trust both) builds on the manifest the old key signed,
// without being given that key again.
TEST(PublishSiteTrust, TheSiteRemembersTheKeysItWasSignedWith) {
  const MinisignKeyPair old_key;
  const MinisignKeyPair new_key;
  PublishFolders folders;
  // The updater the clients take first trusts both keys.
  ReleaseFiles first = SampleRelease();
  first["moltaro-updater"] = UpdaterTrusting("1", {&old_key, &new_key});
  folders.WriteRelease(first);
  Build(folders.SignedOptions(old_key), PinnedSetting(kDay, kNow));
  const std::string readme_section =
      SectionNamed(ReadManifest(folders.Manifest()), "readme.txt").text;

  ReleaseFiles next = first;
  next["notes.txt"] = "new in this release";
  folders.WriteRelease(next);
  Build(folders.SignedOptions(new_key), PinnedSetting({2024, 6, 1}, kNow + 60));
  EXPECT_TRUE(new_key.Verifies(publish::ManifestPathIn(folders.site),
                               publish::SignaturePathIn(folders.site)));
  EXPECT_EQ(SectionNamed(ReadManifest(folders.Manifest()), "readme.txt").text, readme_section);

  // Either key checks the site now, as a later publish does.
  const publish::VerifyResult verified = publish::Verify(
      {folders.site, old_key.public_key_file(), std::nullopt, folders.Options().date_format},
      PinnedSetting(kDay, kNow + 60));
  EXPECT_TRUE(verified.problems.empty()) << verified.problems[0];
}

// An unsigned site cannot be checked: a publish says so once and builds on
// it as before, also the one that signs the site for the first time (its
// clients read the manifest unchecked until then all the same).
TEST(PublishSiteTrust, AnUnsignedSiteIsTakenOverWithANote) {
  const MinisignKeyPair pair;
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  const std::vector<std::string> unsigned_args = {"build",  "--release",  folders.release,
                                                  "--site", folders.site, "--base-url",
                                                  kBaseUrl, "--clients",  "linux"};
  std::vector<std::string> signed_args = unsigned_args;
  signed_args.insert(signed_args.end(),
                     {"--sign", pair.secret_key_file(), "--key", pair.public_key_file()});
  const struct {
    const char* what;
    const std::vector<std::string>& args;
    bool note;
  } runs[] = {
      {"the first publish", unsigned_args, false},
      {"an unsigned publish over it", unsigned_args, true},
      {"the first signed publish over it", signed_args, true},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    std::ostringstream out, err;
    EXPECT_EQ(publish::RunCommandLine(run.args, out, err, PinnedSetting(kDay, kNow)),
              publish::kExitDone)
        << err.str();
    const std::string text = out.str();
    const std::string note = "note: the site's manifest cannot be checked";
    EXPECT_EQ(text.find(note) != std::string::npos, run.note) << text;
    EXPECT_EQ(text.find(note), text.rfind(note)) << text;
  }
  EXPECT_TRUE(
      pair.Verifies(publish::ManifestPathIn(folders.site), publish::SignaturePathIn(folders.site)));
}

// Publishing twice in a row: a release that did not change keeps its
// signature (nothing to sign, so minisign is not even run), and a changed one
// in the same second, or on a clock behind the site's, is signed a second
// after the site's signature, which the updater that took that one accepts.
TEST(PublishSiteTrust, PublishingTwiceInARowSignsOnlyWhatChangedAndAlwaysLater) {
  const MinisignKeyPair pair;
  const MinisignKeyPair other;
  const struct {
    const char* what;
    update::UnixSeconds now;
    bool other_key;  // signed with another key, the site's built in
  } cases[] = {
      {"in the same second", kNow, false},
      {"on a clock behind the site's", kNow - 3600, false},
      {"with another key, in the same second", kNow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PublishFolders folders;
    folders.WriteRelease(SampleRelease());
    Build(folders.SignedOptions(pair), PinnedSetting(kDay, kNow));
    const std::string first_manifest = folders.Manifest();
    const std::string first_signature = folders.Signature();

    publish::CommandSetting unchanged = PinnedSetting(kDay, kNow + 60);
    unchanged.minisign = "no-such-minisign";
    const publish::BuildResult again = Build(folders.SignedOptions(pair), unchanged);
    EXPECT_TRUE(again.signature_kept);
    EXPECT_EQ(folders.Signature(), first_signature);

    ReleaseFiles next = SampleRelease();
    next["readme.txt"] = "changed";
    folders.WriteRelease(next);
    publish::BuildOptions options = folders.SignedOptions(c.other_key ? other : pair);
    // The change of keys itself is not what this test is about.
    options.rotate = c.other_key;
    publish::CommandSetting setting = PinnedSetting(kDay, c.now);
    if (c.other_key) setting.built_in_keys = {publish::ReadPublicKeyFile(pair.public_key_file())};
    const publish::BuildResult changed = Build(options, setting);
    EXPECT_FALSE(changed.signature_kept);

    const std::vector<update::MinisignPublicKey> keys = {
        publish::ReadPublicKeyFile(pair.public_key_file()),
        publish::ReadPublicKeyFile(other.public_key_file())};
    const update::SignatureVerdict verdict = update::VerifyManifestSignature(
        folders.Manifest(), folders.Signature(), keys,
        update::NewestAccepted{kNow, platform::Sha256Of(first_manifest)}, kNow);
    EXPECT_TRUE(verdict.accepted()) << verdict.reason;
    EXPECT_EQ(verdict.timestamp, kNow + 1);
  }
}

}  // namespace
}  // namespace testing_support
