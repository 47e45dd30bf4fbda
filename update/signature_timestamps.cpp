#include "update/signature_timestamps.h"

#include <string>

#include "update/decimal_text.h"
#include "update/manifest_file_keys.h"

namespace update {
namespace {

// The manifest's SHA-256 goes under the key a file's digest has.
constexpr char kTimestampKey[] = "Timestamp";

}  // namespace

std::optional<NewestAccepted> RememberedNewest(const platform::IniFile& record,
                                               std::span<const MinisignPublicKey> trusted_keys) {
  std::optional<NewestAccepted> newest;
  if (const auto timestamp =
          ParseDecimal(record.ReadString(kNewestManifestSection, kTimestampKey))) {
    newest = NewestAccepted{*timestamp, std::nullopt};
    const Sha256Key sha256 = ParseSha256Key(record.ReadString(kNewestManifestSection, kSha256Key));
    if (sha256.state == FileKeyState::kValid) newest->sha256 = sha256.digest;
  }
  for (const MinisignPublicKey& key : trusted_keys) {
    const auto timestamp =
        ParseDecimal(record.ReadString(kSignatureTimestampsSection, KeyIdText(key.key_id)));
    if (timestamp && (!newest || *timestamp > newest->timestamp)) {
      newest = NewestAccepted{*timestamp, std::nullopt};
    }
  }
  return newest;
}

void RememberAccepted(platform::IniFile& record, UnixSeconds timestamp,
                      const platform::Sha256Digest& sha256) {
  const std::string timestamp_text = std::to_string(timestamp);
  const std::string sha256_text = Sha256Text(sha256);
  if (record.ReadString(kNewestManifestSection, kTimestampKey) == timestamp_text &&
      record.ReadString(kNewestManifestSection, kSha256Key) == sha256_text) {
    return;
  }
  record.WriteStrings(kNewestManifestSection,
                      {{kTimestampKey, timestamp_text}, {kSha256Key, sha256_text}});
}

}  // namespace update
