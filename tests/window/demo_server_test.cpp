// The demo update server with the real window: what the demo shows works,
// and the server hands out nothing from outside its release folder.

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
#include "tests/support/child_process.h"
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
  explicit DemoServer(const std::string& release, const std::vector<std::string>& options = {})
      : process_(testing_support::ChildProcess::Start(
            UPDATER_DEMO_SERVER_PATH, Arguments(release, options), {.read_output = true})) {
    // "demo_server: listening on http://127.0.0.1:<port>/..."; the pipe stays
    // open, so the server's later lines have a reader.
    const std::string line = process_.ReadLine();
    const auto colon = line.find("127.0.0.1:");
    if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 10);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static std::vector<std::string> Arguments(const std::string& release,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--port", "0", "--release", release};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
  }

  testing_support::ChildProcess process_;
  int port_ = 0;
};

class DemoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Release("data"));
    WriteFileBytes(Release("readme.txt"), "read me\n");
    WriteFileBytes(Release("data/rates.csv"), std::string(10000, 'r'));
    WriteFileBytes(Release("名单 1.txt"), "names\n");
    WriteFileBytes(dir_.File("secret.txt"), "not for download");
    std::filesystem::create_directory_symlink(dir_.path(), Release("outside"));
    server_ = std::make_unique<DemoServer>(Release(""));
    ASSERT_GT(server_->port(), 0) << "demo_server did not start";
  }
  std::string Release(const std::string& relative) const {
    return dir_.File("release/" + relative);
  }

  testing_support::TempDir dir_;
  testing_support::TempDir program_;
  std::unique_ptr<DemoServer> server_;
};

TEST_F(DemoServerTest, TheWindowInstallsEveryReleaseFileDatedToday) {
  std::filesystem::create_directory(program_.File("data"));
  const update::DateSettings dates{update::ShortDateFormat::FromSystem()};
  TForm1 form(dates, server_->Url(update::kManifestPath),
              window_testing::FixedAppDir(program_.dir()), window_testing::TestApplicationImage());
  window_testing::BoxWatcher boxes(&form);
  window_testing::ShowActive(form);

  QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });
  EXPECT_EQ(QApplication::exec(), 0);

  ASSERT_EQ(form.RowCount(), 3) << "every file of the release, nothing through the link";
  EXPECT_EQ(form.ReadRow(0).caption, "data\\rates.csv");
  EXPECT_EQ(form.ReadRow(0).texts[update::UpdateRow::kSize], "9.8 KB");
  for (int row = 0; row < form.RowCount(); ++row) {
    const update::UpdateRow read = form.ReadRow(row);
    EXPECT_EQ(read.texts[update::UpdateRow::kStatus], "完成") << read.caption;
  }
  EXPECT_EQ(ReadFileBytes(program_.File("readme.txt")), "read me\n");
  EXPECT_EQ(ReadFileBytes(program_.File("data/rates.csv")), std::string(10000, 'r'));
  EXPECT_EQ(ReadFileBytes(program_.File("名单 1.txt")), "names\n");

  const std::string today = update::DateToText(update::LocalToday(), dates.format);
  const platform::IniFile record(program_.File(update::kRecordName));
  EXPECT_EQ(record.ReadString("readme_txt", "Date"), today);
  EXPECT_EQ(record.ReadString("data\\rates_csv", "Date"), today);
  EXPECT_EQ(record.ReadString("名单 1_txt", "Date"), today);
  // The manifest binds each file by its digest and length, which the record
  // keeps.
  EXPECT_EQ(record.ReadString("readme_txt", "SHA256"),
            update::Sha256Text(platform::Sha256Of("read me\n")));
}

TEST_F(DemoServerTest, ServesNothingFromOutsideTheRelease) {
  httplib::Client client("127.0.0.1", server_->port());
  const struct {
    const char* what;
    const char* path;
    int status;
  } cases[] = {
      {"a release file", "/files/readme.txt", 200},
      {"one in a directory", "/files/data/rates.csv", 200},
      {"a name with a space and CJK", "/files/%E5%90%8D%E5%8D%95%201.txt", 200},
      {"dot-dot", "/files/../secret.txt", 404},
      {"encoded dot-dot", "/files/%2e%2e/secret.txt", 404},
      {"dot-dot inside", "/files/data/../../secret.txt", 404},
      {"absolute", "/files//etc/passwd", 404},
      {"a directory", "/files/data", 404},
      {"through a link out of the release", "/files/outside/secret.txt", 404},
      {"backslash", "/files/..%5Csecret.txt", 404},
  };
  for (const auto& c : cases) {
    const httplib::Result result = client.Get(c.path);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what;
    EXPECT_EQ(result->body.find("not for download"), std::string::npos) << c.what;
  }
}

// The demo signs the manifest: the server writes it to a folder before it
// announces itself, and serves it and the signature put beside it from there.
TEST_F(DemoServerTest, WithAManifestFolderItServesTheManifestWrittenThereAndTheSignatureBesideIt) {
  testing_support::TempDir folder;
  const DemoServer signing(Release(""), {"--manifest-dir", folder.path()});
  ASSERT_GT(signing.port(), 0) << "demo_server did not start";
  httplib::Client client("127.0.0.1", signing.port());

  const std::string written = ReadFileBytes(folder.File("qv_update.txt"));
  EXPECT_NE(written.find("Name=readme.txt\r\n"), std::string::npos) << written;
  const httplib::Result manifest = client.Get(update::kManifestPath);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, written);

  const std::string signature_path = std::string(update::kManifestPath) + ".minisig";
  const httplib::Result unsigned_yet = client.Get(signature_path);
  ASSERT_TRUE(unsigned_yet);
  EXPECT_EQ(unsigned_yet->status, 404);

  WriteFileBytes(folder.File("qv_update.txt.minisig"), "the signature");
  const httplib::Result signature = client.Get(signature_path);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->status, 200);
  EXPECT_EQ(signature->body, "the signature");
}

}  // namespace
