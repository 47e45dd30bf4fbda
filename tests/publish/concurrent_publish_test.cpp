// Publishes of one site that overlap, run as the program itself.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "publish/build_command.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/minisign_tool.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

const update::CivilDate kDay{2024, 5, 10};
constexpr update::UnixSeconds kNow = 1715300000;

// Waits up to `limit` for `condition`; whether it came true.
bool Within(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A publish holds the site from reading its manifest to writing its
// signature. The first one here is held in its signing (its minisign waits
// for a gate file), so it holds the site's lock: a publish that may wait
// only briefly fails saying why, and a second program run waits, then
// publishes its release on top of the first one's. The site ends with the
// second run's manifest and a signature that fits it.
TEST(PublishConcurrency, ASecondPublishWaitsForTheFirstAndBuildsOnIt) {
  const MinisignKeyPair pair;
  PublishFolders folders;
  folders.WriteRelease(SampleRelease());
  const publish::BuildOptions signed_options = folders.SignedOptions(pair);
  Build(signed_options, PinnedSetting(kDay, kNow));

  const TempDir work;
  ReleaseFiles first = SampleRelease(), second = SampleRelease();
  first["first.txt"] = "from the first publish";
  second["second.txt"] = "from the second publish";
  for (const auto& [folder, files] : {std::pair{"first", &first}, std::pair{"second", &second}}) {
    for (const auto& [relative, bytes] : *files) {
      fs::create_directories(fs::path(work.File(folder)) / fs::path(relative).parent_path());
      WriteFileBytes(work.File(folder) + "/" + relative, bytes);
    }
  }
  fs::create_directory(work.File("bin"));
  WriteFileBytes(work.File("bin/minisign"),
                 "#!/bin/sh\n"
                 ": >\"$GATE.reached\"\n"
                 "while [ ! -e \"$GATE\" ]; do sleep 0.05; done\n"
                 "PATH=\"$REAL_PATH\" exec minisign \"$@\"\n");
  fs::permissions(work.File("bin/minisign"), fs::perms::owner_all);
  const std::string gate = work.File("gate");

  auto publish = [&](const char* release, const ChildEnvironment& environment) {
    ChildOptions options;
    options.environment = environment;
    options.read_output = true;
    options.discard_errors = true;
    return ChildProcess::Start(
        PUBLISH_PROGRAM_PATH,
        {"build", "--release", work.File(release), "--site", folders.site, "--base-url", kBaseUrl,
         "--sign", pair.secret_key_file(), "--key", pair.public_key_file()},
        options);
  };
  const std::string path = std::getenv("PATH");
  ChildEnvironment held = ChildEnvironment::Inherited();
  held.Set("PATH", work.File("bin") + ":" + path).Set("REAL_PATH", path).Set("GATE", gate);
  ChildProcess first_run = publish("first", held);
  ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return fs::exists(gate + ".reached"); }));

  publish::CommandSetting brief = PinnedSetting(kDay, kNow);
  brief.publish_wait = std::chrono::milliseconds(300);
  try {
    Build(signed_options, brief);
    ADD_FAILURE() << "published beside another publish";
  } catch (const publish::PublishError& error) {
    EXPECT_NE(std::string(error.what()).find("another publish of this site is running"),
              std::string::npos)
        << error.what();
  }

  ChildProcess second_run = publish("second", ChildEnvironment::Inherited());
  // Ample time to publish four small files, were it not held up.
  EXPECT_FALSE(Within(std::chrono::seconds(10), [&] { return second_run.TryWait().has_value(); }))
      << "the second publish did not wait";
  WriteFileBytes(gate, "");

  for (ChildProcess* run : {&first_run, &second_run}) {
    while (!run->ReadLine().empty()) {
    }
    const int status = run->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);
  }
  const std::vector<ReadSection> sections = ReadManifest(folders.Manifest());
  EXPECT_EQ(sections.size(), second.size());
  SectionNamed(sections, "second.txt");
  EXPECT_TRUE(
      pair.Verifies(publish::ManifestPathIn(folders.site), publish::SignaturePathIn(folders.site)));
}

}  // namespace
}  // namespace testing_support
