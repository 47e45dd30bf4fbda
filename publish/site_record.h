#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// What a site was built for, kept beside its manifest (qv_new/publish.ini)
// so that later builds and verify go on with the same settings instead of
// defaults: the clients' short date format (as --date-format named it), the
// base URL, the public keys the site is signed with (none: built unsigned;
// records made before held the keys' ids only), and
// the clients' system as --clients named it (empty in records made before
// there was the option: linux).
// Nothing in it is secret, and the updater never reads it.
struct SiteRecord {
  std::string date_format;
  std::string base_url;
  std::vector<std::string> trusted_keys;  // base64 lines, as in a .pub file
  std::string clients;
};

std::string SiteRecordPathIn(std::string_view site);

// The record of the site, or nullopt for a site built before there was one.
// Throws PublishError when it cannot be read.
std::optional<SiteRecord> ReadSiteRecord(std::string_view site);

// The record's text, as ReadSiteRecord reads it back.
std::string SiteRecordText(const SiteRecord& record);

}  // namespace publish
