#include "tests/publish/publish_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/digest.h"
#include "platform/ini_content.h"
#include "platform/ini_edit.h"
#include "publish/site_layout.h"
#include "tests/support/binary_body.h"
#include "tests/support/sha256_of.h"
#include "update/compressed_keys.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"

namespace fs = std::filesystem;

namespace testing_support {

ReleaseFiles SampleRelease() {
  return {{"kelvane.dll", BinaryBody(96 * 1024)},
          {"readme.txt", "Moltaro bookkeeping\r\n"},
          {"data/rates.csv", "2024-05-01,CNY,USD,7.2301\n2024-05-02,CNY,USD,7.2298\n"}};
}

publish::CommandSetting PinnedSetting(update::CivilDate today, update::UnixSeconds now) {
  publish::CommandSetting setting;
  const update::DayCount day = update::DayCountOf(today);
  setting.today = [day] { return day; };
  setting.now = [now] { return now; };
  return setting;
}

PublishFolders::PublishFolders() : release(dir.File("release")), site(dir.File("site")) {
  fs::create_directory(release);
}

void PublishFolders::WriteRelease(const ReleaseFiles& files) const {
  fs::remove_all(release);
  fs::create_directory(release);
  for (const auto& [relative, bytes] : files) {
    const fs::path path = fs::path(release) / relative;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path.string(), bytes);
  }
}

publish::BuildOptions PublishFolders::Options() const {
  publish::BuildOptions options;
  options.release = release;
  options.site = site;
  options.base_url = kBaseUrl;
  options.date_format = update::ShortDateFormat::FromPattern("%Y/%-m/%-d");
  return options;
}

std::string PublishFolders::Manifest() const {
  const std::string path = publish::ManifestPathIn(site);
  return fs::exists(path) ? ReadFileBytes(path) : "";
}

publish::BuildOptions PublishFolders::SignedOptions(const MinisignKeyPair& pair) const {
  publish::BuildOptions options = Options();
  options.secret_key = pair.secret_key_file();
  options.public_key = pair.public_key_file();
  return options;
}

void PublishFolders::EditManifest(const std::string& section, const std::string& key,
                                  const std::string& value) const {
  const std::string path = publish::ManifestPathIn(site);
  WriteFileBytes(path, platform::ini::WithValue(ReadFileBytes(path), section, key, value,
                                                platform::CodePage::kSingleByte));
}

std::string PublishFolders::Signature() const {
  const std::string path = publish::SignaturePathIn(site);
  return fs::exists(path) ? ReadFileBytes(path) : "";
}

std::vector<ReadSection> ReadManifest(const std::string& manifest, platform::CodePage code_page) {
  const platform::ini::Content content(manifest, code_page);
  const platform::ini::SectionSplit split = platform::ini::SplitSections(manifest, code_page);
  std::vector<ReadSection> sections;
  for (std::size_t i = 0; i < content.SectionCount(); ++i) {
    const std::string name(content.SectionName(i));
    auto value = [&](const char* key) { return std::string(content.Value(name, key)); };
    sections.push_back({name, value(update::kNameKey), value(update::kDateKey),
                        value(update::kSizeKey), value(update::kUrlKey), value(update::kSha256Key),
                        value(update::kBytesKey), value(update::kZstdUrlKey),
                        value(update::kZstdBytesKey), value(update::kPatchBaseKey),
                        value(update::kPatchUrlKey), value(update::kPatchBytesKey),
                        std::string(split.sections[i].bytes)});
  }
  return sections;
}

ReadSection SectionNamed(const std::vector<ReadSection>& sections, const std::string& name) {
  for (const ReadSection& section : sections) {
    if (section.name == name) return section;
  }
  ADD_FAILURE() << "no section has Name " << name;
  return {};
}

std::string Sha256Hex(const std::string& bytes) {
  return update::Sha256Text(testing_support::Sha256Of(bytes));
}

std::string ContentUrl(const std::string& base, const std::string& bytes,
                       const std::string& base_name) {
  return base + "files/" + Sha256Hex(bytes) + "/" + base_name;
}

std::string UpdaterTrusting(const std::string& version,
                            const std::vector<const MinisignKeyPair*>& keys) {
  std::string program = "updater " + version + ", trusting:";
  for (const MinisignKeyPair* key : keys) program += " " + key->public_key_line();
  return program;
}

}  // namespace testing_support
