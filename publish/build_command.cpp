#include "publish/build_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "platform/digest.h"
#include "platform/ini_content.h"
#include "platform/replacement_file.h"
#include "platform/scoped_fd.h"
#include "publish/compressed_copy.h"
#include "publish/content_store.h"
#include "publish/date_format_option.h"
#include "publish/file_hash.h"
#include "publish/minisign_signer.h"
#include "publish/parallel.h"
#include "publish/progress_bar.h"
#include "publish/publish_error.h"
#include "publish/release_walk.h"
#include "publish/site_keys.h"
#include "publish/site_layout.h"
#include "publish/site_lock.h"
#include "publish/site_record.h"
#include "publish/url_text.h"
#include "publish/whole_file.h"
#include "update/compressed_keys.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"
#include "update/manifest_signature.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

void CheckFolders(const BuildOptions& options) {
  struct stat info {};
  if (stat(options.release.c_str(), &info) != 0) {
    throw PublishError("release folder " + ErrnoText(options.release, errno));
  }
  if (!S_ISDIR(info.st_mode)) throw PublishError(options.release + ": not a folder");
  if (stat(options.site.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    throw PublishError(options.site + ": not a folder");
  }
  std::error_code release_error, site_error;
  const fs::path release = fs::canonical(options.release, release_error);
  const fs::path site = fs::weakly_canonical(options.site, site_error);
  if (!release_error && !site_error) {
    const auto [release_end, site_at] =
        std::mismatch(release.begin(), release.end(), site.begin(), site.end());
    if (release_end == release.end()) {
      throw PublishError(options.site + ": the site folder lies in the release folder " +
                         options.release + ", so the release would hold its own site");
    }
  }
  if (options.secret_key) {
    const platform::ScopedFd key(open(options.secret_key->c_str(), O_RDONLY | O_CLOEXEC));
    if (!key.valid()) throw PublishError("secret key " + ErrnoText(*options.secret_key, errno));
  }
}

std::string BaseName(const std::string& relative) {
  return relative.substr(relative.rfind('/') + 1);
}

// What a publish builds on of the site's current manifest.
struct EarlierSite {
  // The manifest whose sections, dates and patch bases are taken over: the
  // site's, once its signature showed that a key of the site signed it, or
  // as it is on an unsigned site; none with --from-release.
  std::optional<std::string> manifest;
  // The newest manifest clients may have accepted: the site's, when a key of
  // the site signed it, which its clients trust whatever key signs next.
  std::optional<update::NewestAccepted> newest;
  // A manifest taken over without a check: the site is unsigned, or no key
  // to check it is known here.
  bool unchecked = false;
};

// Nothing of a manifest is reused that its signature does not vouch for:
// edited sections (a Date far ahead, a key added) would be signed anew.
// A site is signed when its record names keys (or their ids, in a record
// made before it kept keys) or it holds a signature. The manifest of a site
// that never was is taken over as it is, also by the run that signs it
// first, as its clients read it unchecked all the same. Throws
// PublishError, the one line of CheckEarlierManifest, for a signed site
// whose manifest does not verify, unless --from-release sets it aside.
EarlierSite CheckEarlierSite(const BuildOptions& options,
                             const std::optional<std::string>& manifest,
                             const std::optional<std::string>& signature,
                             std::span<const update::MinisignPublicKey> site_keys,
                             bool recorded_keys, update::UnixSeconds now) {
  EarlierSite earlier;
  if (!manifest) return earlier;
  const bool signed_site = recorded_keys || signature;
  if (!signed_site || site_keys.empty()) {
    earlier.unchecked = !options.from_release;
    if (!options.from_release) earlier.manifest = manifest;
    return earlier;
  }
  const EarlierManifestCheck check =
      CheckEarlierManifest(options.site, *manifest, signature, site_keys, now);
  earlier.newest = check.newest;
  if (options.from_release) return earlier;
  if (!check.signed_by_key) throw PublishError(check.problem);
  earlier.manifest = manifest;
  return earlier;
}

// Replaces the manifest, then its signature (when there is a new one), both
// written under temporary names first, so that the two renames follow each
// other closely. No order of two renames lets a reader that fetches the two
// files one after the other, as HTTP clients do, always get a pair: one whose reads straddle the
// renames gets the old manifest with the new signature, or the reverse, whatever the order. So
// readers make up for it: the updater fetches both again once when the signature does not fit the
// manifest (update/manifest_fetch.h), `verify` reads under the site's lock. What the order and the
// lock do give is that the site always ends with a pair that belongs together.
void ReplaceManifestAndSignature(const std::string& manifest_path, std::string_view manifest,
                                 const std::string& signature_path,
                                 const std::optional<std::string>& signature) {
  try {
    platform::ReplacementFile manifest_file(manifest_path);
    manifest_file.Write(manifest);
    std::optional<platform::ReplacementFile> signature_file;
    if (signature) {
      signature_file.emplace(signature_path);
      signature_file->Write(*signature);
    }
    platform::DirectorySyncs folder;
    manifest_file.Commit(folder);
    if (signature_file) signature_file->Commit(folder);
    folder.Sync();
  } catch (const std::system_error& failure) {
    throw PublishError(failure.what());
  }
}

void ReplaceFile(const std::string& path, std::string_view bytes) {
  try {
    platform::ReplacementFile file(path);
    file.Write(bytes);
    file.Commit();
  } catch (const std::system_error& failure) {
    throw PublishError(failure.what());
  }
}

void MakeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw PublishError(folder.string() + ": " + error.message());
}

// Puts the placed files' names and bytes on disk before a manifest names
// them.
void SyncFileSystemOf(const std::string& site) {
  const platform::ScopedFd folder(open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || syncfs(folder.get()) != 0) throw PublishError(ErrnoText(site, errno));
}

// What the site's earlier manifest says of each Name (its first section, as
// the updater reads it): the SHA-256 of the file then, and the base of the
// patch that section offered.
struct EarlierFile {
  platform::Sha256Digest sha256{};
  std::optional<platform::Sha256Digest> patch_base;
};

std::unordered_map<std::string, EarlierFile> EarlierFiles(
    const std::optional<std::string>& manifest, platform::CodePage code_page) {
  std::unordered_map<std::string, EarlierFile> files;
  if (!manifest) return files;
  const platform::ini::Content content(*manifest, code_page);
  for (std::size_t i = 0; i < content.SectionCount(); ++i) {
    const std::string_view section = content.SectionName(i);
    const update::Sha256Key sha256 =
        update::ParseSha256Key(content.Value(section, update::kSha256Key));
    if (sha256.state != update::FileKeyState::kValid) continue;
    EarlierFile file{sha256.digest, std::nullopt};
    const update::Sha256Key base =
        update::ParseSha256Key(content.Value(section, update::kPatchBaseKey));
    if (base.state == update::FileKeyState::kValid) file.patch_base = base.digest;
    files.emplace(content.Value(section, update::kNameKey), file);
  }
  return files;
}

// The base a release file's patch is made from: the file of the same Name
// in the site's earlier manifest when it changed since; when it did not,
// the base its section offered a patch from, so that publishing the same
// release again keeps its patches.
std::optional<platform::Sha256Digest> PatchBaseOf(
    const std::unordered_map<std::string, EarlierFile>& earlier, const std::string& name,
    const platform::Sha256Digest& digest) {
  const auto found = earlier.find(name);
  if (found == earlier.end()) return std::nullopt;
  if (found->second.sha256 != digest) return found->second.sha256;
  return found->second.patch_base;
}

const update::MinisignPublicKey& SigningKey(std::span<const update::MinisignPublicKey> keys,
                                            const update::MinisignKeyId& key_id) {
  return *std::find_if(keys.begin(), keys.end(),
                       [&](const update::MinisignPublicKey& key) { return key.key_id == key_id; });
}

// A new signing key is for the site's clients only once the updater they run
// trusts it; until then every client refuses the site, and cannot even take
// the updater that would trust it. Refused unless --rotate says that is
// meant.
std::optional<SigningKeyChange> CheckSigningKeyChange(
    const BuildOptions& options, const std::optional<std::string>& earlier_manifest,
    const std::optional<std::string>& old_signature, const update::MinisignPublicKey& key) {
  std::optional<SigningKeyChange> change =
      SigningKeyChangeOf(options.site, earlier_manifest, old_signature, key, options.clients);
  if (change && !change->current_updater_trusts_it && !options.rotate) {
    throw PublishError("the site is signed by key " + change->from + " and " + *options.secret_key +
                       " is key " + change->to +
                       ", which the updater of the site's current release does not trust: "
                       "every client would refuse this release. Publish an updater that "
                       "trusts both keys first, signed by " +
                       change->from +
                       " (the vendor's guide: rotating keys), or give --rotate to change "
                       "keys all the same");
  }
  return change;
}

}  // namespace

BuildResult Build(const BuildOptions& options, const CommandSetting& setting) {
  if (!options.secret_key && !setting.built_in_keys.empty() && !options.allow_unsigned) {
    throw UsageError(
        "this build's updater trusts keys built into it, so every client refuses an unsigned "
        "manifest: give --sign SECRET_KEY_FILE, or --unsigned to publish it unsigned anyway");
  }
  if (options.secret_key && !options.public_key && setting.built_in_keys.empty()) {
    throw UsageError(
        "--sign needs --key PUBLIC_KEY_FILE: this build has no trusted keys built in, so "
        "nothing tells which key the updater will accept");
  }
  CheckFolders(options);
  const std::vector<update::MinisignPublicKey> keys =
      options.secret_key ? KeysToCheck(options.public_key, setting)
                         : std::vector<update::MinisignPublicKey>{};

  const ReleaseWalk walk = WalkRelease(options.release, options.clients);
  if (!walk.problems.empty()) throw PublishError(Lines(walk.problems));
  if (walk.files.empty()) throw PublishError(options.release + ": holds no files to publish");
  const std::size_t count = walk.files.size();
  std::uint64_t total_bytes = 0;
  for (const ReleaseFile& file : walk.files) total_bytes += file.bytes;
  std::vector<HashedFile> hashed(count);
  {
    ProgressBar bar(setting.progress, "hashing", total_bytes);
    const std::vector<std::string> failures = RunOnAllCores(
        count,
        [&](std::size_t i) {
          hashed[i] = HashFile(options.release + "/" + walk.files[i].relative, bar.done());
        },
        [&] { bar.Draw(); });
    if (!failures.empty()) throw PublishError(Lines(failures));
  }

  // From reading the site's manifest to writing its record, no other
  // publish of this site runs: each one builds on the one before.
  const SiteLock lock(options.site, SiteLock::Use::kPublish, setting.publish_wait);
  const std::string manifest_path = ManifestPathIn(options.site);
  const std::string signature_path = SignaturePathIn(options.site);
  const std::optional<std::string> old_manifest = ReadFileIfPresent(manifest_path);
  const std::optional<std::string> old_signature =
      ReadFileIfPresent(signature_path, update::kMaxSignatureFileBytes);
  const std::optional<SiteRecord> old_record = ReadSiteRecord(options.site);
  const EarlierSite earlier_site = CheckEarlierSite(
      options, old_manifest, old_signature, VouchingKeys(old_record, keys, setting.built_in_keys),
      old_record && !old_record->trusted_keys.empty(), setting.now());

  std::vector<std::string> content_paths(count);
  for (std::size_t i = 0; i < count; ++i) {
    content_paths[i] = ContentPath(hashed[i].digest, BaseName(walk.files[i].relative));
  }
  // Compressed in memory before anything is written, as the manifest names
  // each copy's and patch's size; those the site holds already are not made
  // again.
  std::vector<std::optional<CompressedCopy>> compressed(count);
  std::vector<std::optional<FilePatch>> patches(count);
  const std::unordered_map<std::string, EarlierFile> earlier =
      EarlierFiles(earlier_site.manifest, CodePageOf(options.clients));
  // What earlier builds found not worth storing is not compressed again.
  CompressionMemory memory(options.site);
  {
    ProgressBar bar(setting.progress, "compressing", total_bytes);
    const std::vector<std::string> failures = RunOnAllCores(
        count,
        [&](std::size_t i) {
          const std::string source = options.release + "/" + walk.files[i].relative;
          compressed[i] =
              MakeCompressedCopy(options.site, content_paths[i], source, hashed[i], memory);
          if (const std::optional<platform::Sha256Digest> base =
                  PatchBaseOf(earlier, walk.files[i].name, hashed[i].digest)) {
            patches[i] = MakeFilePatch(
                options.site, content_paths[i], source, hashed[i],
                ContentPath(*base, BaseName(walk.files[i].relative)), *base,
                compressed[i] ? compressed[i]->bytes : hashed[i].identity.size, memory);
          }
          bar.done() += static_cast<std::uint64_t>(hashed[i].identity.size);
        },
        [&] { bar.Draw(); });
    if (!failures.empty()) throw PublishError(Lines(failures));
  }

  std::vector<PublishedFile> files(count);
  for (std::size_t i = 0; i < count; ++i) {
    files[i] = {walk.files[i].name,
                update::Sha256Text(hashed[i].digest),
                hashed[i].identity.size,
                options.base_url + PercentEncodePath(content_paths[i]),
                "",
                0};
    if (patches[i]) {
      files[i].patch_base = update::Sha256Text(patches[i]->base);
      files[i].patch_url = options.base_url + PercentEncodePath(patches[i]->frame.content_path);
      files[i].patch_bytes = patches[i]->frame.bytes;
    }
    if (compressed[i]) {
      files[i].zstd_url = options.base_url + PercentEncodePath(compressed[i]->content_path);
      files[i].zstd_bytes = compressed[i]->bytes;
    }
  }
  update::DateSettings dates{options.date_format, setting.today};
  const std::optional<update::ShortDateFormat> earlier_format =
      old_record && earlier_site.manifest ? ParseDateFormatOption(old_record->date_format)
                                          : std::nullopt;
  ManifestUpdate manifest = UpdateManifest(earlier_site.manifest.value_or(""), files, dates,
                                           CodePageOf(options.clients), earlier_format);
  const bool manifest_changes = !old_manifest || *old_manifest != manifest.bytes;
  SiteRecord record{DateFormatPattern(options.date_format),
                    options.base_url,
                    {},
                    std::string(ClientsOptionName(options.clients))};
  for (const update::MinisignPublicKey& key :
       SiteKeys(options.from_release ? std::nullopt : old_record, keys)) {
    record.trusted_keys.push_back(PublicKeyLine(key));
  }
  const std::string record_text = SiteRecordText(record);

  BuildResult result;
  result.changes = std::move(manifest.changes);
  result.earlier_unchecked = earlier_site.unchecked;
  std::optional<std::string> signature;
  if (options.secret_key) {
    const update::UnixSeconds now = setting.now();
    // A manifest that did not change keeps its signature when the keys of
    // this run accept it: there is nothing new to sign.
    std::optional<update::SignatureVerdict> kept;
    if (!manifest_changes && old_signature) {
      kept =
          update::VerifyManifestSignature(manifest.bytes, *old_signature, keys, std::nullopt, now);
    }
    if (kept && kept->accepted()) {
      result.signed_by = update::KeyIdText(*kept->key_id);
      result.signature_kept = true;
    } else {
      // Clients take no second manifest signed in the second of one they
      // took: a release right after the one before is signed a second
      // after it, which lies within the clock's allowance.
      const update::UnixSeconds timestamp =
          earlier_site.newest ? std::max(now, earlier_site.newest->timestamp + 1) : now;
      signature = SignWithMinisign(manifest.bytes, *options.secret_key,
                                   TrustedCommentFor(timestamp), setting.minisign);
      const update::SignatureVerdict verdict = update::VerifyManifestSignature(
          manifest.bytes, *signature, keys, earlier_site.newest, now);
      if (!verdict.accepted()) {
        throw PublishError(
            "the signature made with " + *options.secret_key +
            " would not pass the updater's check, so nothing was published: " + verdict.reason);
      }
      result.signed_by = update::KeyIdText(*verdict.key_id);
      // Only a signature that a key of the site made says which key clients
      // followed so far.
      result.key_change = CheckSigningKeyChange(options, earlier_site.manifest,
                                                earlier_site.newest ? old_signature : std::nullopt,
                                                SigningKey(keys, *verdict.key_id));
    }
  } else if (old_signature && manifest_changes) {
    throw PublishError(signature_path +
                       ": the site's manifest is signed and this release changes it; publish "
                       "with --sign SECRET_KEY_FILE, or clients that check signatures refuse "
                       "the new manifest");
  }

  // Nothing was written so far. Files first, so that no manifest ever names
  // a file the site does not hold yet.
  MakeFolder(options.site);
  {
    ProgressBar bar(setting.progress, "placing", total_bytes);
    std::atomic<std::size_t> cloned{0}, copied{0}, present{0};
    const std::vector<std::string> failures = RunOnAllCores(
        count,
        [&](std::size_t i) {
          const std::string source = options.release + "/" + walk.files[i].relative;
          const Placement placed =
              PlaceFile(options.site, content_paths[i], source, hashed[i], bar.done());
          if (compressed[i]) PlaceCompressedCopy(options.site, *compressed[i]);
          if (patches[i]) PlaceCompressedCopy(options.site, patches[i]->frame);
          switch (placed) {
            case Placement::kCloned:
              ++cloned;
              break;
            case Placement::kCopied:
              ++copied;
              break;
            case Placement::kPresent:
              ++present;
              break;
          }
        },
        [&] { bar.Draw(); });
    if (!failures.empty()) throw PublishError(Lines(failures));
    result.cloned = cloned;
    result.copied = copied;
    result.present = present;
  }
  SyncFileSystemOf(options.site);
  if (manifest_changes) {
    ReplaceManifestAndSignature(manifest_path, manifest.bytes, signature_path, signature);
    result.manifest_written = true;
  } else if (signature) {
    ReplaceFile(signature_path, *signature);
  }
  const std::string record_path = SiteRecordPathIn(options.site);
  if (ReadFileIfPresent(record_path) != record_text) {
    ReplaceFile(record_path, record_text);
  }
  memory.Save();
  return result;
}

}  // namespace publish
