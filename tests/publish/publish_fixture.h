#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/code_page_text.h"
#include "publish/build_command.h"
#include "publish/command_setting.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"
#include "update/dates.h"

namespace testing_support {

// The files of a release: path below the release folder ("/" between
// folders) to bytes.
using ReleaseFiles = std::map<std::string, std::string>;

// An application, its read-me and a data file in a folder.
ReleaseFiles SampleRelease();

// A stand-in for the updater's program at `version`: the build puts the
// public key lines it trusts into the program's bytes as they are.
std::string UpdaterTrusting(const std::string& version,
                            const std::vector<const MinisignKeyPair*>& keys);

inline constexpr char kBaseUrl[] = "http://updates.example.invalid/app/";

// A publish's setting: today and now pinned, no built-in keys, no bars.
publish::CommandSetting PinnedSetting(update::CivilDate today,
                                      update::UnixSeconds now = 1715300000);

// A release folder and a site folder in a temporary folder of their own.
struct PublishFolders {
  PublishFolders();

  // Makes the release folder hold exactly `files`.
  void WriteRelease(const ReleaseFiles& files) const;
  // --release, --base-url kBaseUrl, --site, zh_CN.
  publish::BuildOptions Options() const;
  // The same, signed with the pair's secret key and checked with its public
  // key.
  publish::BuildOptions SignedOptions(const MinisignKeyPair& pair) const;
  // Sets a key of a section in the site's manifest, as an editor would.
  void EditManifest(const std::string& section, const std::string& key,
                    const std::string& value) const;
  // The site's manifest and signature; empty text when missing.
  std::string Manifest() const;
  std::string Signature() const;

  TempDir dir;
  std::string release;
  std::string site;
};

// A manifest section as the updater's reader reads it, with its own bytes.
struct ReadSection {
  std::string section, name, date, size, url, sha256, bytes;
  std::string zstd_url, zstd_bytes;                // the compressed copy's keys
  std::string patch_base, patch_url, patch_bytes;  // the patch's keys
  std::string text;                                // from its header line to the next one
};
// Read with the rules of `code_page` (a Windows clients' manifest: k936).
std::vector<ReadSection> ReadManifest(
    const std::string& manifest, platform::CodePage code_page = platform::CodePage::kSingleByte);

// The section whose Name is `name`; fails the test when there is none.
ReadSection SectionNamed(const std::vector<ReadSection>& sections, const std::string& name);

// The lower-case hex SHA-256 of bytes.
std::string Sha256Hex(const std::string& bytes);

// Where kBaseUrl serves a file with these bytes and this base name.
std::string ContentUrl(const std::string& base, const std::string& bytes,
                       const std::string& base_name);

}  // namespace testing_support
