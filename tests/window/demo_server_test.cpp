// The demo update server with the real window: a site that moltaro-publish
// wrote, served as static files, installs through the window, and the server
// hands out nothing from outside its site folder.

#include <gtest/gtest.h>

#include <httplib.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/ini_file.h"
#include "tests/support/binary_body.h"
#include "tests/support/child_process.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"
#include "tests/window/window_fixture.h"
#include "update/built_in_names.h"
#include "update/dates.h"
#include "update/manifest_file_keys.h"
#include "window/Unit1.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// demo_server on a port of its choosing, stopped with the object.
class DemoServer {
 public:
  explicit DemoServer(const std::string& site, const std::vector<std::string>& options = {})
      : process_(testing_support::ChildProcess::Start(
            UPDATER_DEMO_SERVER_PATH, Arguments(site, options), {.read_output = true})) {
    // "demo_server: listening on http://127.0.0.1:<port>/ for <site>"; the
    // pipe stays open, so the server's later lines have a reader.
    const std::string line = process_.ReadLine();
    const auto colon = line.find("127.0.0.1:");
    if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 10);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static std::vector<std::string> Arguments(const std::string& site,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--port", "0", "--site", site};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
  }

  testing_support::ChildProcess process_;
  int port_ = 0;
};

class DemoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(Site(""));
    server_ = std::make_unique<DemoServer>(Site(""));
    ASSERT_GT(server_->port(), 0) << "demo_server did not start";
  }
  std::string Site(const std::string& relative) const { return dir_.File("site/" + relative); }

  testing_support::TempDir dir_;
  std::unique_ptr<DemoServer> server_;
};

// What the demo does: publish a release into the folder the server serves,
// then check and download through the window.
TEST_F(DemoServerTest, TheWindowInstallsAReleasePublishedIntoTheServedSite) {
  const std::string release = dir_.File("release/");
  std::filesystem::create_directories(release + "data");
  WriteFileBytes(release + "readme.txt", "read me\n");
  WriteFileBytes(release + "data/rates.csv", std::string(10000, 'r'));
  WriteFileBytes(release + "名单 1.txt", "names\n");
  testing_support::ChildProcess publish = testing_support::ChildProcess::Start(
      PUBLISH_PROGRAM_PATH, {"build", "--release", release, "--base-url", server_->Url("/"),
                             "--site", Site(""), "--clients", "linux", "--date-format", "en_US"});
  const int status = publish.Wait();
  ASSERT_EQ(status, 0) << "moltaro-publish " << testing_support::DescribeWaitStatus(status);

  testing_support::TempDir program;
  std::filesystem::create_directory(program.File("data"));
  const update::DateSettings dates{update::ShortDateFormat::FromPattern("%m/%d/%Y")};
  TForm1 form(window_testing::TestSettings(server_->Url(update::kManifestPath),
                                           window_testing::FixedAppDir(program.dir()), dates));
  window_testing::BoxWatcher boxes(&form);
  window_testing::ShowActive(form);

  QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });
  EXPECT_EQ(QApplication::exec(), 0);

  ASSERT_EQ(form.RowCount(), 3) << "every file of the release";
  for (int row = 0; row < form.RowCount(); ++row) {
    const update::UpdateRow read = form.ReadRow(row);
    EXPECT_EQ(read.texts[update::UpdateRow::kStatus], "完成") << read.caption;
  }
  EXPECT_EQ(ReadFileBytes(program.File("readme.txt")), "read me\n");
  EXPECT_EQ(ReadFileBytes(program.File("data/rates.csv")), std::string(10000, 'r'));
  EXPECT_EQ(ReadFileBytes(program.File("名单 1.txt")), "names\n");

  const std::string today = update::DateToText(update::LocalToday(), dates.format);
  const platform::IniFile record(program.File(update::kRecordName));
  EXPECT_EQ(record.ReadString("readme_txt", "Date"), today);
  EXPECT_EQ(record.ReadString("data\\rates_csv", "Date"), today);
  EXPECT_EQ(record.ReadString("名单 1_txt", "Date"), today);
  // The manifest binds each file by its digest and length, which the record
  // keeps.
  EXPECT_EQ(record.ReadString("readme_txt", "SHA256"),
            update::Sha256Text(testing_support::Sha256Of("read me\n")));
}

// The site is read at each request, so files put there after the start are
// served; nothing outside it is, through ".." or a link, and nothing writes.
TEST_F(DemoServerTest, ServesTheSiteAsItStandsAndNothingFromOutsideIt) {
  std::filesystem::create_directories(Site("files/ab"));
  std::filesystem::create_directory(Site("qv_new"));
  WriteFileBytes(Site("qv_new/qv_update.txt"), "[File1]\r\n");
  WriteFileBytes(Site("files/ab/名单 1.txt"), "names\n");
  WriteFileBytes(Site("files/ab/empty"), "");
  WriteFileBytes(dir_.File("secret.txt"), "not for download");
  std::filesystem::create_directory_symlink(dir_.path(), Site("outside"));
  std::filesystem::create_symlink(dir_.File("secret.txt"), Site("files/secret-link"));

  httplib::Client client("127.0.0.1", server_->port());
  const struct {
    const char* what;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"the manifest", "/qv_new/qv_update.txt", 200, "[File1]\r\n"},
      {"a name with a space and CJK", "/files/ab/%E5%90%8D%E5%8D%95%201.txt", 200, "names\n"},
      {"an empty file", "/files/ab/empty", 200, ""},
      {"a missing file", "/qv_new/qv_update.txt.minisig", 404, nullptr},
      {"the site itself", "/", 404, nullptr},
      {"a directory", "/files/ab", 404, nullptr},
      {"dot-dot", "/../secret.txt", 404, nullptr},
      {"encoded dot-dot", "/%2e%2e/secret.txt", 404, nullptr},
      {"dot-dot inside", "/files/../../secret.txt", 404, nullptr},
      {"a dot part", "/files/./ab/empty", 404, nullptr},
      {"absolute", "//etc/passwd", 404, nullptr},
      {"backslash", "/..%5Csecret.txt", 404, nullptr},
      {"through a folder link out of the site", "/outside/secret.txt", 404, nullptr},
      {"a file link out of the site", "/files/secret-link", 404, nullptr},
  };
  for (const auto& c : cases) {
    const httplib::Result result = client.Get(c.path);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what;
    if (c.body != nullptr) {
      EXPECT_EQ(result->body, c.body) << c.what;
    }
    EXPECT_EQ(result->body.find("not for download"), std::string::npos) << c.what;
  }

  const httplib::Result put = client.Put("/files/ab/empty", "written", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_GE(put->status, 400);
  EXPECT_EQ(ReadFileBytes(Site("files/ab/empty")), "");
}

// With a delay the body goes out in 4 KiB pieces; it must still arrive whole
// and in order, also with a piece left over at the end.
TEST_F(DemoServerTest, WithADelayEveryBodyArrivesWhole) {
  const DemoServer slow(Site(""), {"--delay-ms", "1"});
  ASSERT_GT(slow.port(), 0) << "demo_server did not start";
  const std::string body = testing_support::BinaryBody(3 * 4096 + 100);
  WriteFileBytes(Site("release.bin"), body);

  httplib::Client client("127.0.0.1", slow.port());
  const httplib::Result result = client.Get("/release.bin");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(result->body == body) << "a body of " << body.size() << " bytes arrived as "
                                    << result->body.size() << " different ones";
}

}  // namespace
