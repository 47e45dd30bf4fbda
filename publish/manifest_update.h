#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page_text.h"
#include "update/dates.h"

namespace publish {

// A file as the new manifest lists it.
struct PublishedFile {
  std::string name;    // the manifest Name
  std::string sha256;  // 64 lower-case hex digits
  std::int64_t bytes = 0;
  std::string url;  // where the site serves its bytes
  // Its zstd-compressed copy (update/compressed_keys.h); no keys when the
  // URL is empty.
  std::string zstd_url;
  std::int64_t zstd_bytes = 0;
  // Its patch from the previous release: the base's SHA-256 (64 lower-case
  // hex digits), where the patch is served and its size; no keys when the
  // URL is empty.
  std::string patch_base = {};
  std::string patch_url = {};
  std::int64_t patch_bytes = {};
};

enum class FileChange { kAdded, kChanged, kUnchanged, kRemoved };

struct ManifestChange {
  FileChange change = FileChange::kAdded;
  std::string name;
  std::string size_text;     // the section's Size (a removed file's as it was)
  std::int64_t bytes = 0;    // the file's size; 0 for a removed file
  bool new_address = false;  // an unchanged file whose URL was rewritten
};

struct ManifestUpdate {
  std::string bytes;
  // Every file of the old and the new manifest: the new one's files in its
  // order, each removed file where its section stood.
  std::vector<ManifestChange> changes;
};

// The manifest for `files` (unique Names the updater accepts), made from the
// manifest the site held before (empty text for none) with the profile
// code's own edits:
//  - a section whose Name is still released and whose SHA256 is the file's
//    stays byte for byte, but for a URL other than the file's address
//    (a new base URL), a Bytes value other than its size, and ZstdURL,
//    ZstdBytes, PatchBase, PatchURL and PatchBytes other than its compressed
//    copy's and patch's (emptied when it has none, so that no updater
//    fetches a copy or patch of another version);
//  - a section whose file changed (or that had no valid SHA256) keeps its
//    place and gets the file's Date, Size, URL, SHA256, Bytes and the keys
//    of its compressed copy and patch; the Date is
//    today in the clients' short date format, unless the section's Date
//    reads later than today, which it keeps, so that clients that installed
//    that version still take this one (same-day re-release);
//  - a section whose Name left the release, or that repeats an earlier
//    section's name (the updater would read that one twice), is dropped;
//  - every other file gets a new section at the end, named "File<n>" with
//    the smallest n that no section has.
// The sections' bytes before the first header stay; new lines take the old
// manifest's line end (CR LF for a new manifest). The old manifest's Dates
// are read in `earlier_format` (default: the clients' format); when that
// differs from the clients' format, every kept section's Date is written
// anew in theirs, the same day. Both manifests are read with the rules of
// the clients' code page (names in `files` are in it already). Throws
// PublishError when the result would not read back as meant.
ManifestUpdate UpdateManifest(
    std::string_view old_manifest, std::span<const PublishedFile> files,
    const update::DateSettings& dates, platform::CodePage code_page,
    const std::optional<update::ShortDateFormat>& earlier_format = std::nullopt);

}  // namespace publish
