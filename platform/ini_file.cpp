#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/errors.h"
#include "platform/ini_content.h"
#include "platform/ini_edit.h"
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
constexpr long long kRacyWindowNs = 50'000'000;

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// What tells one version of the file from another without reading it.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;

  static Identity Of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
  }
  bool operator==(const Identity&) const = default;
};

enum class ReadOutcome { kRead, kMissing, kFailed };

// Reads the whole of an open file straight into bytes; expected is the size
// it had, but it may have grown since.
bool ReadAll(int fd, size_t expected, std::string& bytes) {
  bytes.resize(expected + 1);  // one byte more, so that reaching the end shows
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return true;
}

// Opens, identifies and reads the file at path in one go, so that the
// identity recorded belongs to the bytes read.
ReadOutcome ReadFile(const std::string& path, std::string& bytes, Identity& identity) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Only regular
  // files are read; anything else at the path is a file we cannot read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::kMissing : ReadOutcome::kFailed;
  }
  struct stat info {};
  const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  ReadAll(fd, static_cast<size_t>(info.st_size), bytes);
  close(fd);
  if (!ok) return ReadOutcome::kFailed;
  identity = Identity::Of(info);
  return ReadOutcome::kRead;
}

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

}  // namespace

// The parsed form of the version of the file last seen, and what identifies
// that version on disk.
struct IniFile::Cache {
  explicit Cache(CodePage code_page) : content(code_page) {}

  bool valid = false;  // the fields below describe a version on disk
  bool racy = false;   // the identity alone cannot vouch for the bytes
  Identity identity;
  ini::Content content;

  // Brings the cache up to date with the file at path. Returns false when
  // the file is there but cannot be read; the cache then holds an empty file
  // and is left invalid, so that the next call tries again. A missing file
  // is an empty one.
  bool Refresh(const std::string& path);
  void ForgetContent();
};

bool IniFile::Cache::Refresh(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    ForgetContent();
    return missing;
  }
  if (valid && !racy && Identity::Of(info) == identity) return true;

  const long long read_start = NowNs();
  std::string fresh;
  Identity fresh_identity;
  switch (ReadFile(path, fresh, fresh_identity)) {
    case ReadOutcome::kMissing:
      ForgetContent();
      return true;
    case ReadOutcome::kFailed:
      ForgetContent();
      return false;
    case ReadOutcome::kRead:
      break;
  }
  // A racy re-read that finds the same bytes keeps the parsed form.
  if (!(valid && fresh == content.bytes())) {
    content = ini::Content(std::move(fresh), content.code_page());
  }
  identity = fresh_identity;
  valid = true;
  // Every change of the file sets its ctime to the (coarse) current time.
  racy = identity.ctime_ns > read_start - kRacyWindowNs;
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
  struct stat info {};
  if (stat(path_.c_str(), &info) == 0) return static_cast<std::uint64_t>(info.st_size);
  if (errno == ENOENT || errno == ENOTDIR) return 0;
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

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  WriteStrings(section, {{key, value}});
}

void IniFile::WriteStrings(std::string_view section, const std::vector<KeyValue>& values) {
  const std::string failure = "Unable to write to " + path_;
  // The write works on the bytes on disk, read once; the parsed form is not
  // needed for it.
  std::string content;
  Identity ignored;
  // A file that is there but cannot be read must not be replaced by one
  // holding only the new values.
  if (ReadFile(path_, content, ignored) == ReadOutcome::kFailed) throw WriteError(failure);
  for (const auto& [key, value] : values)
    content = ini::WithValue(content, section, key, value, code_page_);
  // Whatever happens below, the file may have changed under the cache.
  if (cache_) cache_->ForgetContent();
  try {
    ReplacementFile file(path_);
    file.Write(content);
    file.Commit();
  } catch (const std::system_error&) {
    throw WriteError(failure);
  }
}

}  // namespace platform
