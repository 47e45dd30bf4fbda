#include "publish/verify_command.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/ini_content.h"
#include "publish/compressed_check.h"
#include "publish/file_hash.h"
#include "publish/names_ignoring_case.h"
#include "publish/parallel.h"
#include "publish/progress_bar.h"
#include "publish/publish_error.h"
#include "publish/site_keys.h"
#include "publish/site_layout.h"
#include "publish/site_lock.h"
#include "publish/site_record.h"
#include "publish/url_text.h"
#include "publish/whole_file.h"
#include "update/compressed_body.h"
#include "update/compressed_keys.h"
#include "update/file_name_rule.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"
#include "update/manifest_signature.h"
#include "update/record.h"
#include "update/reserved_names.h"
#include "update/windows_file_names.h"

namespace publish {
namespace {

bool IsHexDigits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The base of a content address, "<base>files/<sha256>/<name>", or nullopt
// for a URL of another shape.
std::optional<std::string> BaseOf(std::string_view url) {
  const std::size_t name_slash = url.rfind('/');
  if (name_slash == std::string_view::npos || name_slash < 64) return std::nullopt;
  const std::size_t digest_at = name_slash - 64;
  constexpr std::string_view kFolder = "/files/";
  if (digest_at < kFolder.size() || !IsHexDigits(url.substr(digest_at, 64)) ||
      url.substr(digest_at - kFolder.size(), kFolder.size()) != kFolder) {
    return std::nullopt;
  }
  return std::string(url.substr(0, digest_at - kFolder.size() + 1));
}

// The file of the site that a URL below base names, relative to the site;
// nullopt when the rest of the URL is no plain relative path.
std::optional<std::string> SiteFileOf(std::string_view url, std::string_view base) {
  if (!url.starts_with(base)) return std::nullopt;
  std::optional<std::string> relative = PercentDecode(url.substr(base.size()));
  if (!relative || relative->empty() || relative->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::size_t begin = 0;
  while (begin <= relative->size()) {
    const std::size_t end = std::min(relative->find('/', begin), relative->size());
    const std::string_view part = std::string_view(*relative).substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    begin = end + 1;
  }
  return relative;
}

std::string BaseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A file a section promises, to be read and compared.
struct PromisedFile {
  std::size_t section;  // where its problems go
  std::string path;
  platform::Sha256Digest digest;
  std::int64_t bytes;
  // Its compressed copy's file and size, when the section offers one.
  std::optional<std::string> compressed_path;
  std::int64_t compressed_bytes = 0;
  // Its patch's file, size and base file, when the section offers one.
  std::optional<std::string> patch_path;
  std::int64_t patch_bytes = 0;
  std::string patch_base_path;
};

// What is wrong with the patch `file` promises: it must decode to the file
// with the site's file of its base as the reference.
std::string PatchProblem(const PromisedFile& file) {
  std::optional<std::string> base;
  try {
    base = ReadFileIfPresent(file.patch_base_path,
                             static_cast<std::size_t>(update::kMaxPatchBaseBytes));
  } catch (const PublishError& failure) {
    return std::string("the base of PatchURL: ") + failure.what();
  }
  if (!base) return file.patch_base_path + ": missing, though PatchBase names it";
  if (base->empty()) return file.patch_base_path + ": empty, so it cannot be a patch's base";
  return CompressedCopyProblem(*file.patch_path, file.patch_bytes, file.digest, file.bytes, *base,
                               "PatchBytes");
}

class SiteCheck {
 public:
  SiteCheck(const VerifyOptions& options, const CommandSetting& setting)
      : options_(options),
        setting_(setting),
        base_(options.base_url),
        section_names_(NamesIgnoringCaseIn<NameSetIgnoringCase>(CodePageOf(options.clients))),
        name_by_record_key_(
            NamesIgnoringCaseIn<NameMapIgnoringCase<std::string>>(CodePageOf(options.clients))) {}

  VerifyResult Run();

 private:
  void CheckSignature(const std::string& manifest, const std::optional<std::string>& signature);
  void CheckSection(const platform::ini::Content& manifest, std::size_t index);
  void CheckCompressedKeys(const platform::ini::Content& manifest, const std::string& section,
                           std::size_t index, PromisedFile& file);
  void CheckPatchKeys(const platform::ini::Content& manifest, const std::string& section,
                      std::size_t index, PromisedFile& file);
  struct SiteFrame {
    std::string path;
    std::int64_t bytes = 0;
  };
  std::optional<SiteFrame> FrameOf(const std::string& url, const std::string& bytes_text,
                                   const std::string& prefix, std::size_t index);
  void CheckFiles();
  void Problem(std::size_t section, const std::string& text) {
    section_problems_[section].push_back(text);
  }

  const VerifyOptions& options_;
  const CommandSetting& setting_;
  std::optional<std::string> base_;
  VerifyResult result_;
  std::vector<std::string> section_labels_;
  std::vector<std::vector<std::string>> section_problems_;
  NameSetIgnoringCase section_names_;
  NameMapIgnoringCase<std::string> name_by_record_key_;
  std::vector<PromisedFile> promised_;
};

VerifyResult SiteCheck::Run() {
  struct stat info {};
  if (stat(options_.site.c_str(), &info) != 0) {
    throw PublishError("site folder " + ErrnoText(options_.site, errno));
  }
  if (!S_ISDIR(info.st_mode)) throw PublishError(options_.site + ": not a folder");

  const std::string manifest_path = ManifestPathIn(options_.site);
  std::optional<std::string> manifest, signature;
  try {
    // The manifest and its signature as one pair: no publish replaces them
    // in between.
    const SiteLock lock(options_.site, SiteLock::Use::kRead, setting_.publish_wait);
    manifest = ReadFileIfPresent(manifest_path);
    signature = ReadFileIfPresent(SignaturePathIn(options_.site), update::kMaxSignatureFileBytes);
  } catch (const PublishError& failure) {
    result_.problems.push_back(failure.what());
    return result_;
  }
  if (!manifest) {
    result_.problems.push_back(manifest_path + ": missing");
    return result_;
  }
  CheckSignature(*manifest, signature);

  const platform::ini::Content content(*manifest, CodePageOf(options_.clients));
  result_.sections = content.SectionCount();
  section_problems_.resize(content.SectionCount());
  for (std::size_t i = 0; i < content.SectionCount(); ++i) CheckSection(content, i);
  CheckFiles();
  for (std::size_t i = 0; i < section_problems_.size(); ++i) {
    for (const std::string& text : section_problems_[i]) {
      result_.problems.push_back(section_labels_[i] + ": " + text);
    }
  }
  if (content.SectionCount() == 0) result_.problems.push_back(manifest_path + ": lists no file");
  return result_;
}

void SiteCheck::CheckSignature(const std::string& manifest,
                               const std::optional<std::string>& signature) {
  const std::string signature_path = SignaturePathIn(options_.site);
  try {
    // The keys a publish checks the site's manifest with.
    const std::vector<update::MinisignPublicKey> keys =
        VouchingKeys(ReadSiteRecord(options_.site), KeysToCheck(options_.public_key, setting_),
                     setting_.built_in_keys);
    if (keys.empty()) return;
    result_.signature_checked = true;
    if (!signature) {
      result_.problems.push_back(signature_path + ": missing; the updater refuses the manifest");
      return;
    }
    // What clients accepted before is not known here: no rollback check.
    const update::SignatureVerdict verdict =
        update::VerifyManifestSignature(manifest, *signature, keys, std::nullopt, setting_.now());
    if (verdict.accepted()) {
      result_.signature = verdict.reason;
    } else {
      result_.problems.push_back(signature_path + ": " + verdict.reason);
    }
  } catch (const PublishError& failure) {
    result_.problems.push_back(failure.what());
  }
}

void SiteCheck::CheckSection(const platform::ini::Content& manifest, std::size_t index) {
  const std::string section(manifest.SectionName(index));
  auto value = [&](std::string_view key) { return std::string(manifest.Value(section, key)); };
  const std::string name = value(update::kNameKey);
  section_labels_.push_back("[" + section + "]" +
                            (name.empty() ? "" : " " + ShownText(name, options_.clients)));
  if (!section_names_.insert(section).second) {
    Problem(index, "a second section of this name; the updater reads the first one again");
    return;
  }

  if (name.empty()) {
    Problem(index, "Name is missing");
  } else if (options_.clients == Clients::kWindows && !Utf8OfClientText(name, options_.clients)) {
    Problem(index, "Name is no text in code page 936, in which the Windows clients read it");
  } else if (!update::TargetPath(name, CodePageOf(options_.clients))) {
    Problem(index, "the updater refuses this Name (a \":\", a \"..\" part or a leading \"\\\")");
  } else if (const std::string own = update::ReservedNameProblem(
                 name, update::kInstalledProgramNames, platform::FileNameSpelling::kWindows,
                 CodePageOf(options_.clients));
             !own.empty()) {
    Problem(index, "the updater never writes this Name: " + own);
  } else if (const std::string windows =
                 options_.clients == Clients::kWindows
                     ? update::WindowsNameProblem(
                           *update::TargetPath(name, CodePageOf(options_.clients)),
                           CodePageOf(options_.clients))
                     : "";
             !windows.empty()) {
    Problem(index, "the Windows clients cannot write this Name: " + windows);
  } else if (const auto [at, added] = name_by_record_key_.emplace(update::RecordKey(name), name);
             !added) {
    Problem(index,
            "the updater keeps one record for it and " + ShownText(at->second, options_.clients));
  }

  const std::string date = value(update::kDateKey);
  const update::DateSettings dates{options_.date_format, setting_.today};
  if (date.empty()) {
    Problem(index, "Date is missing");
  } else if (!update::TryTextToDate(date, dates)) {
    Problem(index, "Date \"" + date + "\" is no date in the clients' short date format");
  }
  if (value(update::kSizeKey).empty()) Problem(index, "Size is missing");

  const update::Sha256Key sha256 = update::ParseSha256Key(value(update::kSha256Key));
  const update::BytesKey bytes = update::ParseBytesKey(value(update::kBytesKey));
  if (sha256.state != update::FileKeyState::kValid) {
    Problem(index, sha256.state == update::FileKeyState::kAbsent
                       ? "SHA256 is missing"
                       : "SHA256 \"" + value(update::kSha256Key) + "\" is not 64 hex digits");
  }
  if (bytes.state != update::FileKeyState::kValid) {
    Problem(index, bytes.state == update::FileKeyState::kAbsent
                       ? "Bytes is missing"
                       : "Bytes \"" + value(update::kBytesKey) + "\" is not a decimal size");
  }

  const std::string url = value(update::kUrlKey);
  if (url.empty()) {
    Problem(index, "URL is missing");
    return;
  }
  if (!base_) base_ = BaseOf(url);
  if (!base_) {
    Problem(index,
            "URL " + url + " is no content address (<base>files/<sha256>/<name>); give --base-url");
    return;
  }
  const std::optional<std::string> relative = SiteFileOf(url, *base_);
  if (!relative) {
    Problem(index, "URL " + url + " names no file of the site below " + *base_);
    return;
  }
  if (sha256.state == update::FileKeyState::kValid && bytes.state == update::FileKeyState::kValid) {
    promised_.push_back({index, options_.site + "/" + *relative, sha256.digest, bytes.bytes,
                         std::nullopt, 0, std::nullopt, 0, ""});
    CheckCompressedKeys(manifest, section, index, promised_.back());
    CheckPatchKeys(manifest, section, index, promised_.back());
  }
}

// A compressed frame's keys, "<prefix>URL" and "<prefix>Bytes" with the URL
// given: its file of the site and its size when the size is a decimal one
// and the URL names a file of the site; otherwise nullopt, and the problem
// is noted.
std::optional<SiteCheck::SiteFrame> SiteCheck::FrameOf(const std::string& url,
                                                       const std::string& bytes_text,
                                                       const std::string& prefix,
                                                       std::size_t index) {
  const update::BytesKey bytes = update::ParseBytesKey(bytes_text);
  if (bytes.state != update::FileKeyState::kValid) {
    Problem(index, prefix + "Bytes \"" + bytes_text + "\" is not a decimal size");
    return std::nullopt;
  }
  const std::optional<std::string> relative = SiteFileOf(url, *base_);
  if (!relative) {
    Problem(index, prefix + "URL " + url + " names no file of the site below " + *base_);
    return std::nullopt;
  }
  return SiteFrame{options_.site + "/" + *relative, bytes.bytes};
}

// ZstdURL and ZstdBytes come together, the URL naming a file of the site;
// the copy itself is read with the file.
void SiteCheck::CheckCompressedKeys(const platform::ini::Content& manifest,
                                    const std::string& section, std::size_t index,
                                    PromisedFile& file) {
  const std::string url(manifest.Value(section, update::kZstdUrlKey));
  const std::string bytes_text(manifest.Value(section, update::kZstdBytesKey));
  if (url.empty() && bytes_text.empty()) return;
  if (url.empty()) {
    Problem(index, "ZstdBytes without ZstdURL");
    return;
  }
  if (const std::optional<SiteFrame> frame = FrameOf(url, bytes_text, "Zstd", index)) {
    file.compressed_path = frame->path;
    file.compressed_bytes = frame->bytes;
  }
}

// PatchBase, PatchURL and PatchBytes come together, the URL naming a file
// of the site and the base a file of the site at its content address beside
// the file's own; the patch itself is decoded with the file.
void SiteCheck::CheckPatchKeys(const platform::ini::Content& manifest, const std::string& section,
                               std::size_t index, PromisedFile& file) {
  const std::string base_text(manifest.Value(section, update::kPatchBaseKey));
  const std::string url(manifest.Value(section, update::kPatchUrlKey));
  const std::string bytes_text(manifest.Value(section, update::kPatchBytesKey));
  if (base_text.empty() && url.empty() && bytes_text.empty()) return;
  if (url.empty()) {
    Problem(index, "PatchBase or PatchBytes without PatchURL");
    return;
  }
  const update::Sha256Key base = update::ParseSha256Key(base_text);
  if (base.state != update::FileKeyState::kValid) {
    Problem(index, "PatchBase \"" + base_text + "\" is not 64 hex digits");
    return;
  }
  if (const std::optional<SiteFrame> frame = FrameOf(url, bytes_text, "Patch", index)) {
    file.patch_path = frame->path;
    file.patch_bytes = frame->bytes;
    file.patch_base_path = options_.site + "/" + ContentPath(base.digest, BaseNameOf(file.path));
  }
}

void SiteCheck::CheckFiles() {
  std::uint64_t total = 0;
  for (const PromisedFile& file : promised_) total += static_cast<std::uint64_t>(file.bytes);
  std::vector<std::string> found(promised_.size());
  ProgressBar bar(setting_.progress, "checking", total);
  RunOnAllCores(
      promised_.size(),
      [&](std::size_t i) {
        const PromisedFile& file = promised_[i];
        try {
          const HashedFile hashed = HashFile(file.path, bar.done(), Links::kFollowed);
          if (hashed.identity.size != file.bytes) {
            found[i] = file.path + " holds " + std::to_string(hashed.identity.size) +
                       " bytes, not Bytes " + std::to_string(file.bytes);
          } else if (hashed.digest != file.digest) {
            found[i] = file.path + " does not hold the bytes SHA256 names";
          } else if (file.compressed_path) {
            found[i] = CompressedCopyProblem(*file.compressed_path, file.compressed_bytes,
                                             file.digest, file.bytes);
          }
          if (found[i].empty() && file.patch_path) found[i] = PatchProblem(file);
        } catch (const PublishError& failure) {
          found[i] = failure.what();
        }
      },
      [&] { bar.Draw(); });
  for (std::size_t i = 0; i < promised_.size(); ++i) {
    if (!found[i].empty()) Problem(promised_[i].section, found[i]);
  }
}

}  // namespace

VerifyResult Verify(const VerifyOptions& options, const CommandSetting& setting) {
  return SiteCheck(options, setting).Run();
}

}  // namespace publish
