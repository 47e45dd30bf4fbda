#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/digest.h"
#include "publish/build_command.h"
#include "publish/minisign_signer.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/minisign_tool.h"
#include "update/manifest_signature.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

const update::CivilDate kDay{2024, 5, 10};
constexpr update::UnixSeconds kNow = 1715300000;

TEST(PublishSigning, WhatItSignsMinisignAndTheUpdaterAccept) {
  const MinisignKeyPair pair;
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  const publish::BuildResult result = Build(folders.SignedOptions(pair), PinnedSetting(kDay, kNow));

  const std::string manifest_path = publish::ManifestPathIn(folders.site);
  const std::string signature_path = publish::SignaturePathIn(folders.site);
  EXPECT_TRUE(pair.Verifies(manifest_path, signature_path));
  EXPECT_NE(
      folders.Signature().find("\ntrusted comment: timestamp:1715300000\tfile:qv_update.txt\n"),
      std::string::npos)
      << folders.Signature();

  const std::vector<update::MinisignPublicKey> keys = {
      publish::ReadPublicKeyFile(pair.public_key_file())};
  const update::SignatureVerdict verdict = update::VerifyManifestSignature(
      folders.Manifest(), folders.Signature(), keys,
      update::NewestAccepted{kNow, platform::Sha256Of(folders.Manifest())}, kNow);
  EXPECT_TRUE(verdict.accepted()) << verdict.reason;
  EXPECT_EQ(result.signed_by, update::KeyIdText(keys[0].key_id));
}

TEST(PublishSigning, TheBuiltInKeysCheckTheSignatureWithoutAKeyFile) {
  const MinisignKeyPair pair;
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  publish::BuildOptions options = folders.SignedOptions(pair);
  options.public_key.reset();
  publish::CommandSetting setting = PinnedSetting(kDay, kNow);
  setting.built_in_keys = {publish::ReadPublicKeyFile(pair.public_key_file())};
  Build(options, setting);
  EXPECT_TRUE(
      pair.Verifies(publish::ManifestPathIn(folders.site), publish::SignaturePathIn(folders.site)));
}

// Each case publishes a signed first release, then a changed one that must
// be refused with the site left exactly as it was.
TEST(PublishSigning, ASignatureTheUpdaterWouldRefuseReplacesNothing) {
  const MinisignKeyPair pair;
  const MinisignKeyPair other;
  // The neutral point under the pair's key id: any signature of a key id
  // verifies against it, so the publisher takes it for no key.
  const TempDir keys;
  const std::string weak_key = keys.File("weak.pub");
  WriteFileBytes(weak_key,
                 "untrusted comment: minisign public key\n"
                 "RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
  const struct {
    const char* message;
    std::function<void(publish::BuildOptions&, publish::CommandSetting&)> second;
    const char* problem;
  } cases[] = {
      {"checked against a key it was not made with",
       [&](publish::BuildOptions& o, publish::CommandSetting&) {
         o.public_key = other.public_key_file();
       },
       "would not pass the updater's check, so nothing was published: manifest signature "
       "refused (key id)"},
      {"a changed manifest without --sign beside a signature",
       [](publish::BuildOptions& o, publish::CommandSetting&) {
         o.secret_key.reset();
         o.public_key.reset();
       },
       "the site's manifest is signed and this release changes it"},
      {"a key file that is no key",
       [&](publish::BuildOptions& o, publish::CommandSetting&) {
         o.public_key = pair.secret_key_file();
       },
       "not a minisign public key file"},
      {"a weak public key",
       [&](publish::BuildOptions& o, publish::CommandSetting&) { o.public_key = weak_key; },
       "weak.pub: the key \"RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\" is a weak "
       "key, "
       "the neutral point"},
      {"a secret key minisign cannot use",
       [&](publish::BuildOptions& o, publish::CommandSetting&) {
         o.secret_key = pair.public_key_file();
       },
       "could not sign the manifest"},
      {"no minisign",
       [](publish::BuildOptions&, publish::CommandSetting& s) { s.minisign = "no-such-minisign"; },
       "cannot run no-such-minisign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PublishFolders folders;
    folders.WriteRelease(SampleRelease());
    Build(folders.SignedOptions(pair), PinnedSetting(kDay, kNow));
    const std::string manifest = folders.Manifest();
    const std::string signature = folders.Signature();
    const std::set<std::string> files = TreeBelow(folders.site);

    ReleaseFiles second = SampleRelease();
    second["readme.txt"] = "changed";
    folders.WriteRelease(second);
    publish::BuildOptions options = folders.SignedOptions(pair);
    publish::CommandSetting setting = PinnedSetting(kDay, kNow + 60);
    c.second(options, setting);
    try {
      Build(options, setting);
      ADD_FAILURE() << "published";
    } catch (const publish::PublishError& error) {
      EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
    }
    EXPECT_EQ(folders.Manifest(), manifest);
    EXPECT_EQ(folders.Signature(), signature);
    EXPECT_EQ(TreeBelow(folders.site), files);
  }
}

TEST(PublishSigning, SigningNeedsAKeyToCheckWith) {
  const MinisignKeyPair pair;
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  publish::BuildOptions options = folders.SignedOptions(pair);
  options.public_key.reset();
  EXPECT_THROW(Build(options, PinnedSetting(kDay, kNow)), publish::UsageError);
  EXPECT_FALSE(fs::exists(folders.site));
}

// An updater with keys built in refuses every unsigned manifest, so a build
// that would write one stops, unless --unsigned asks for it.
TEST(PublishSigning, AnUnsignedManifestForKeyTrustingClientsNeedsToBeAskedFor) {
  const MinisignKeyPair pair;
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  publish::CommandSetting setting = PinnedSetting(kDay, kNow);
  setting.built_in_keys = {publish::ReadPublicKeyFile(pair.public_key_file())};
  publish::BuildOptions options = folders.Options();
  try {
    Build(options, setting);
    ADD_FAILURE() << "published unsigned";
  } catch (const publish::UsageError& error) {
    EXPECT_NE(std::string(error.what()).find("give --sign"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(folders.site));

  options.allow_unsigned = true;
  Build(options, setting);
  EXPECT_NE(folders.Manifest(), "");
  EXPECT_EQ(folders.Signature(), "");
}

}  // namespace
}  // namespace testing_support
