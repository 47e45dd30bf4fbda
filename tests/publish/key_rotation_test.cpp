// A change of the key that signs a site: clients take a manifest signed by
// a new key only once the updater they run trusts it, and they get that
// updater only through a manifest they accept. The publisher holds the
// vendor to that order.

#include <gtest/gtest.h>

#include <string>

#include "publish/build_command.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/minisign_tool.h"

namespace testing_support {
namespace {

const update::CivilDate kDay{2024, 5, 10};
constexpr update::UnixSeconds kNow = 1715300000;

TEST(PublishKeyRotation, ANewSigningKeyNeedsTheSitesUpdaterToTrustItFirst) {
  const MinisignKeyPair old_key;
  const MinisignKeyPair new_key;
  const struct {
    const char* what;
    std::vector<const MinisignKeyPair*> current_updater_trusts;  // empty: none listed
    bool rotate;
    bool published;
    bool trusted;
  } cases[] = {
      {"an updater that trusts both keys was published first",
       {&old_key, &new_key},
       false,
       true,
       true},
      {"the site's updater trusts the old key alone", {&old_key}, false, false, false},
      {"the site lists no updater", {}, false, false, false},
      {"the same, with --rotate", {&old_key}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PublishFolders folders;
    ReleaseFiles release = SampleRelease();
    if (!c.current_updater_trusts.empty()) {
      release["moltaro-updater"] = UpdaterTrusting("1", c.current_updater_trusts);
    }
    folders.WriteRelease(release);
    publish::Build(folders.SignedOptions(old_key), PinnedSetting(kDay, kNow));
    const std::string manifest = folders.Manifest();

    release["notes.txt"] = "new in the release the new key signs";
    folders.WriteRelease(release);
    publish::BuildOptions options = folders.SignedOptions(new_key);
    options.rotate = c.rotate;
    if (!c.published) {
      try {
        publish::Build(options, PinnedSetting(kDay, kNow + 60));
        ADD_FAILURE() << "published";
      } catch (const publish::PublishError& refused) {
        EXPECT_NE(std::string(refused.what()).find("does not trust"), std::string::npos)
            << refused.what();
      }
      EXPECT_EQ(folders.Manifest(), manifest) << "the site stays as it was";
      continue;
    }
    const publish::BuildResult result = publish::Build(options, PinnedSetting(kDay, kNow + 60));
    ASSERT_TRUE(result.key_change);
    EXPECT_EQ(result.key_change->current_updater_trusts_it, c.trusted);
    EXPECT_TRUE(new_key.Verifies(publish::ManifestPathIn(folders.site),
                                 publish::SignaturePathIn(folders.site)));
  }
}

// The same key again, or a site signed for the first time, is no change.
TEST(PublishKeyRotation, TheSameKeyOrAFirstSignatureIsNoChange) {
  const MinisignKeyPair key;
  PublishFolders folders;
  ReleaseFiles release = SampleRelease();
  folders.WriteRelease(release);
  EXPECT_FALSE(publish::Build(folders.SignedOptions(key), PinnedSetting(kDay, kNow)).key_change);
  release["notes.txt"] = "more";
  folders.WriteRelease(release);
  EXPECT_FALSE(
      publish::Build(folders.SignedOptions(key), PinnedSetting(kDay, kNow + 60)).key_change);
}

}  // namespace
}  // namespace testing_support
