#include "publish/site_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/digest.h"
#include "publish/site_layout.h"

namespace publish {
namespace {

std::string Base64(std::span<const std::uint8_t> bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) group = group << 8 | (i < left ? bytes[at + i] : 0U);
    for (std::size_t i = 0; i < 4; ++i) {
      text.push_back(i <= left ? kAlphabet[group >> (18 - 6 * i) & 0x3F] : '=');
    }
  }
  return text;
}

bool SameKey(const update::MinisignPublicKey& a, const update::MinisignPublicKey& b) {
  return a.key_id == b.key_id && a.key == b.key;
}

}  // namespace

std::string PublicKeyLine(const update::MinisignPublicKey& key) {
  std::array<std::uint8_t, 2 + sizeof key.key_id + sizeof key.key> bytes{'E', 'd'};
  std::copy(key.key_id.begin(), key.key_id.end(), bytes.begin() + 2);
  std::copy(key.key.begin(), key.key.end(), bytes.begin() + 2 + key.key_id.size());
  return Base64(bytes);
}

std::vector<update::MinisignPublicKey> SiteKeys(const std::optional<SiteRecord>& record,
                                                std::span<const update::MinisignPublicKey> more) {
  std::vector<update::MinisignPublicKey> keys;
  auto add = [&](const update::MinisignPublicKey& key) {
    if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return SameKey(k, key); })) {
      keys.push_back(key);
    }
  };
  if (record) {
    for (const std::string& line : record->trusted_keys) {
      if (const auto key = update::ParseMinisignPublicKey(line)) add(*key);
    }
  }
  for (const update::MinisignPublicKey& key : more) add(key);
  return keys;
}

std::vector<update::MinisignPublicKey> VouchingKeys(
    const std::optional<SiteRecord>& record, std::span<const update::MinisignPublicKey> run_keys,
    std::span<const update::MinisignPublicKey> built_in_keys) {
  std::vector<update::MinisignPublicKey> more(run_keys.begin(), run_keys.end());
  more.insert(more.end(), built_in_keys.begin(), built_in_keys.end());
  return SiteKeys(record, more);
}

EarlierManifestCheck CheckEarlierManifest(const std::string& site, const std::string& manifest,
                                          const std::optional<std::string>& signature,
                                          std::span<const update::MinisignPublicKey> keys,
                                          update::UnixSeconds now) {
  EarlierManifestCheck check;
  std::string why;
  if (!signature) {
    why = SignaturePathIn(site) + " is missing";
  } else {
    const update::SignatureVerdict verdict =
        update::VerifyManifestSignature(manifest, *signature, keys, std::nullopt, now);
    check.signed_by_key = verdict.accepted() ||
                          verdict.refused_by == update::SignatureCheck::kExpired ||
                          verdict.refused_by == update::SignatureCheck::kFuture;
    if (check.signed_by_key) {
      check.newest = update::NewestAccepted{*verdict.timestamp, platform::Sha256Of(manifest)};
      return check;
    }
    why = verdict.reason;
  }
  check.problem = ManifestPathIn(site) +
                  " does not verify with the keys this site is signed with (" + why +
                  "), so nothing of it is reused; if the site was changed by someone else, "
                  "repair it, else publish with --from-release to build every section from the "
                  "release folder, dated today";
  return check;
}

}  // namespace publish
