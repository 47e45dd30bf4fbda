#include "platform/ini_file.h"

#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/file_version.h"
#include "platform/ini_content.h"
#include "platform/ini_sections_edit.h"
#include "platform/replacement_file.h"

namespace platform {
namespace {

// A file whose last change lies this close to the moment we read it may still
// change again within the same timestamp tick, with a size that happens to be
// equal; its stat values then prove nothing, so such a cache is checked
// against the bytes on disk until the change is old enough. File systems
// stamp changes from the kernel's coarse clock, which lags the real time by
// up to one timer tick (1 to 10 ms, by the kernel's tick rate); 50 ms is the
// longest of those with a wide margin.
constexpr std::int64_t kRacyWindowNs = 50'000'000;

// The wall clock, in the epoch and unit of FileVersion's change times.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The parsed form of the version of the file last seen, and what identifies
// that version on disk.
struct IniFile::Cache {
  explicit Cache(CodePage code_page) : content(code_page) {}

  bool valid = false;  // the fields below describe a version on disk
  bool racy = false;   // the version alone cannot vouch for the bytes
  FileVersion version;
  ini::Content content;

  // Brings the cache up to date with the file at path. Returns false when
  // the file is there but cannot be read; the cache then holds an empty file
  // and is left invalid, so that the next call tries again. A missing file
  // is an empty one.
  bool Refresh(const std::string& path);
  void ForgetContent();
};

bool IniFile::Cache::Refresh(const std::string& path) {
  FileVersion seen;
  if (const FileState state = StatFile(path, seen); state != FileState::kPresent) {
    ForgetContent();
    return state == FileState::kMissing;
  }
  if (valid && !racy && seen == version) return true;

  const std::int64_t read_start = NowNs();
  std::string fresh;
  FileVersion fresh_version;
  if (const FileState state = ReadWholeFile(path, fresh, fresh_version);
      state != FileState::kPresent) {
    ForgetContent();
    return state == FileState::kMissing;
  }
  // A file too large to index reads as one that cannot be read.
  if (fresh.size() > ini::kMostIndexedBytes) {
    ForgetContent();
    return false;
  }
  // A racy re-read that finds the same bytes keeps the parsed form.
  if (!(valid && fresh == content.bytes())) {
    content = ini::Content(std::move(fresh), content.code_page());
  }
  version = fresh_version;
  valid = true;
  // Every change of the file sets its change time to the (coarse) current
  // time.
  racy = version.changed_ns > read_start - kRacyWindowNs;
  return true;
}

void IniFile::Cache::ForgetContent() {
  valid = false;
  racy = false;
  if (!content.bytes().empty()) content = ini::Content(content.code_page());
}

IniFile::IniFile(std::string path, CodePage code_page)
    : path_(std::move(path)), code_page_(code_page), cache_(std::make_unique<Cache>(code_page)) {}
IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

IniFile::Cache& IniFile::RefreshedCache() const {
  if (!cache_) cache_ = std::make_unique<Cache>(code_page_);
  cache_->Refresh(path_);
  return *cache_;
}

std::optional<std::uint64_t> IniFile::SizeOnDisk() const {
  FileVersion version;
  switch (StatFile(path_, version)) {
    case FileState::kPresent:
      return static_cast<std::uint64_t>(version.size);
    case FileState::kMissing:
      return 0;
    case FileState::kUnreadable:
      break;
  }
  return std::nullopt;
}

std::vector<std::string> IniFile::ReadSections() const {
  const ini::Content& content = RefreshedCache().content;
  std::vector<std::string> names;
  names.reserve(content.SectionCount());
  for (size_t i = 0; i < content.SectionCount(); ++i) names.emplace_back(content.SectionName(i));
  return names;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key) const {
  return std::string(RefreshedCache().content.Value(section, key));
}

std::vector<std::string> IniFile::ReadStrings(std::string_view section,
                                              std::span<const std::string_view> keys) const {
  const ini::Content& content = RefreshedCache().content;
  std::vector<std::string> values;
  values.reserve(keys.size());
  for (const std::string_view key : keys) values.emplace_back(content.Value(section, key));
  return values;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  WriteStrings(section, {{key, value}});
}

void IniFile::WriteStrings(std::string_view section, const std::vector<KeyValue>& values) {
  WriteSections({{section, values}});
}

void IniFile::WriteSections(const std::vector<SectionValues>& sections) {
  const std::string failure = "Unable to write to " + path_;
  // The write works on the bytes on disk, read once; the parsed form is not
  // needed for it.
  std::string content;
  FileVersion ignored;
  // A file that is there but cannot be read must not be replaced by one
  // holding only the new values.
  if (ReadWholeFile(path_, content, ignored) == FileState::kUnreadable) {
    throw WriteError(failure, path_ + ": cannot be read, so it is not replaced");
  }
  // Whatever happens below, the file may have changed under the cache.
  if (cache_) cache_->ForgetContent();
  try {
    // What this object wrote last, and its index, serve again while the
    // file holds just those bytes; anything else is indexed afresh.
    if (!written_ || written_->bytes() != content) {
      written_ = std::make_unique<ini::SectionsEdit>(std::move(content), code_page_);
    }
    content = std::string();
    for (const auto& [section, values] : sections) written_->Set(section, values);
    written_->Finish();
    ReplacementFile file(path_);
    file.Write(written_->bytes());
    file.Commit();
  } catch (const std::system_error& error) {
    written_.reset();
    throw WriteError(failure, error.what());
  } catch (...) {
    written_.reset();
    throw;
  }
}

}  // namespace platform
