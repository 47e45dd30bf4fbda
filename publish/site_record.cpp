#include "publish/site_record.h"

#include <sstream>

#include "platform/ini_content.h"
#include "platform/ini_edit.h"
#include "publish/site_layout.h"
#include "publish/whole_file.h"

namespace publish {
namespace {

constexpr char kSection[] = "site";
constexpr char kDateFormatKey[] = "DateFormat";
constexpr char kBaseUrlKey[] = "BaseUrl";
constexpr char kTrustedKeysKey[] = "TrustedKeys";
constexpr char kClientsKey[] = "Clients";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

}  // namespace

std::string SiteRecordPathIn(std::string_view site) {
  const std::string manifest = ManifestPathIn(site);
  return manifest.substr(0, manifest.rfind('/') + 1) + "publish.ini";
}

std::optional<SiteRecord> ReadSiteRecord(std::string_view site) {
  std::optional<std::string> text = ReadFileIfPresent(SiteRecordPathIn(site), kMaxRecordBytes);
  if (!text) return std::nullopt;
  // Its keys and values are ASCII.
  const platform::ini::Content content(std::move(*text), platform::CodePage::kSingleByte);
  SiteRecord record;
  record.date_format = std::string(content.Value(kSection, kDateFormatKey));
  record.base_url = std::string(content.Value(kSection, kBaseUrlKey));
  record.clients = std::string(content.Value(kSection, kClientsKey));
  std::istringstream keys{std::string(content.Value(kSection, kTrustedKeysKey))};
  for (std::string key; keys >> key;) record.trusted_keys.push_back(key);
  return record;
}

std::string SiteRecordText(const SiteRecord& record) {
  std::string key_lines;
  for (const std::string& key : record.trusted_keys) {
    key_lines += (key_lines.empty() ? "" : " ") + key;
  }
  const platform::ini::KeyValue keys[] = {
      {kDateFormatKey, record.date_format},
      {kBaseUrlKey, record.base_url},
      {kTrustedKeysKey, key_lines},
      {kClientsKey, record.clients},
  };
  return "; What moltaro-publish built this site for; build and verify read it.\n" +
         platform::ini::SectionText(kSection, keys, "\n");
}

}  // namespace publish
