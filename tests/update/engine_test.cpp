#include "update/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "tests/update/check_pass_fixture.h"
#include "update/built_in_names.h"

namespace {

using testing_support::FakeWindow;
using testing_support::FileServer;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

// Settings for a test: its own manifest address and program directory, and an
// application image no other process carries.
update::EngineSettings Settings(const std::string& manifest_url,
                                std::function<std::string()> app_dir) {
  return update::EngineSettings{
      .manifest_url = manifest_url,
      .dates = testing_support::TestDates(),
      .app_dir = std::move(app_dir),
      .application_image = "kelvane-engine-test-" + std::to_string(getpid()) + ".dll",
  };
}

// Both front ends run the check and the pass through one engine: each run
// takes the program directory as it is asked for then, the transfers report
// to the front end's work handlers, and the reasons go where it says.
TEST(EngineTest, EachRunAsksForTheProgramDirectoryAndReportsToTheFrontEnd) {
  FileServer server;
  server.Put(update::kManifestPath,
             "[a]\r\nName=a.bin\r\nDate=2024/05/01\r\nURL=" + server.Url("/a.bin") + "\r\n");
  server.Put("/a.bin", "A");
  TempDir checked;
  TempDir passed;
  std::vector<std::string> dirs = {checked.dir(), passed.dir()};
  std::size_t asked = 0;
  std::vector<std::string> work;
  std::ostringstream reasons;
  FakeWindow window;  // its Button2 click is only logged
  platform::HttpClient http;
  const update::Engine engine(
      window, http,
      {
          .begin = [&work](std::int32_t) { work.push_back("begin"); },
          .work = [](std::int32_t) {},
          .end = [&work] { work.push_back("end"); },
      },
      Settings(server.Url(update::kManifestPath), [&] { return dirs.at(asked++); }), reasons);
  engine.EndApplication();  // no process carries the image: nothing to end, nothing thrown

  EXPECT_EQ(engine.RunCheck(),
            (update::CheckOutcome{.kind = update::CheckOutcome::Kind::kListed, .listed = 1}));
  EXPECT_EQ(ReadFileBytes(checked.File(update::kManifestCopyName)).substr(0, 3), "[a]");

  const update::PassOutcome pass = engine.RunPass();
  EXPECT_EQ(pass.rows, std::vector<update::RowOutcome>{{update::RowOutcome::Kind::kInstalled}});
  EXPECT_EQ(ReadFileBytes(passed.File("a.bin")), "A") << "the pass asked for the directory again";
  EXPECT_FALSE(std::filesystem::exists(checked.File("a.bin")));
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(work.front(), "begin");
  EXPECT_EQ(work.back(), "end");

  dirs.push_back(checked.dir());
  server.Put(update::kManifestPath, "gone", 404);
  EXPECT_EQ(engine.RunCheck().kind, update::CheckOutcome::Kind::kFailed);
  EXPECT_NE(reasons.str().find("404"), std::string::npos) << reasons.str();
}

TEST(EngineTest, AProgramDirectoryThatCannotBeKnownFailsTheRunBeforeAnyRequest) {
  FileServer server;
  FakeWindow window;
  platform::HttpClient http;
  const update::Engine engine(window, http, {},
                              Settings(server.Url(update::kManifestPath), []() -> std::string {
                                throw std::runtime_error("no dir");
                              }));

  EXPECT_THROW(engine.RunCheck(), std::runtime_error);
  EXPECT_THROW(engine.RunPass(), std::runtime_error);
  EXPECT_EQ(server.TotalRequests(), 0);
  EXPECT_TRUE(window.log().empty()) << "nothing was shown either";
}

}  // namespace
