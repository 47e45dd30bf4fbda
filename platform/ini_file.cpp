#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <functional>
#include <unordered_map>
#include <utility>

#include "platform/errors.h"
#include "platform/replacement_file.h"

namespace platform {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// A file whose last change lies this close to the moment we read it may still
// change again within the same timestamp tick, with a size that happens to be
// equal; its stat values then prove nothing, so such a cache is checked
// against the bytes on disk until the change is old enough.
constexpr long long kRacyWindowNs = 50'000'000;

bool IsBlank(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\v':
    case '\f':
    case '\x1a':
      return true;
    default:
      return false;
  }
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A name or value ends at a NUL byte; then spaces around it do not count.
std::string_view CutAndTrim(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return Trim(text);
}

// One pair of matching double or single quotes around a value is removed.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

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

struct SectionKeyRef {
  size_t section;
  std::string folded_key;
  bool operator==(const SectionKeyRef&) const = default;
};

struct SectionKeyHash {
  size_t operator()(const SectionKeyRef& ref) const {
    return std::hash<std::string>()(ref.folded_key) ^ (ref.section * 0x9e3779b97f4a7c15ULL);
  }
};

enum class ReadOutcome { kRead, kMissing, kFailed };

// Reads the whole of an open file.
bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
  }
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
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    bytes.reserve(static_cast<size_t>(info.st_size));
    ok = ReadAll(fd, bytes);
  }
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

// The parsed form of one version of the file, with what a write needs to
// edit it in place.
struct IniFile::Cache {
  struct Section {
    std::string name;
    // Where a new key of this section goes: after its last key line, or after
    // its header when it has no keys; and whether that line lacks a line end
    // (only the file's last line can).
    size_t insert_at = 0;
    bool insert_needs_line_end = false;
  };
  struct Key {
    std::string value;
    // A new value replaces the bytes [value_begin, value_end) of the line;
    // a line without "=" gets one at value_begin.
    size_t value_begin = 0;
    size_t value_end = 0;
    bool needs_equals = false;
  };

  bool valid = false;  // the fields below describe a version on disk
  bool racy = false;   // the identity alone cannot vouch for the bytes
  Identity identity;
  std::string bytes;
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> first_section;
  std::vector<Key> keys;
  std::unordered_map<SectionKeyRef, size_t, SectionKeyHash> first_key;

  // Brings the cache up to date with the file at path. Returns false when
  // the file is there but cannot be read; the cache then holds an empty file
  // and is left invalid, so that the next call tries again. A missing file
  // is an empty one.
  bool Refresh(const std::string& path);
  void ForgetContent();
  void Parse();
  // The file's bytes with key in section set to value.
  std::string Edited(std::string_view section, std::string_view key, std::string_view value) const;
  void Clear() {
    sections.clear();
    first_section.clear();
    keys.clear();
    first_key.clear();
  }

  const Section* FindSection(std::string_view name, size_t* index) const {
    const auto found = first_section.find(Fold(CutAndTrim(name)));
    if (found == first_section.end()) return nullptr;
    *index = found->second;
    return &sections[found->second];
  }

  const Key* FindKey(size_t section, std::string_view key) const {
    const auto found = first_key.find({section, Fold(CutAndTrim(key))});
    return found == first_key.end() ? nullptr : &keys[found->second];
  }

  // The line end that added lines take: the file's first one, or CR LF.
  std::string_view LineEnd() const {
    const size_t at = bytes.find_first_of("\r\n");
    if (at == std::string::npos) return "\r\n";
    if (bytes[at] == '\n') return "\n";
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return "\r\n";
    return "\r";
  }
};

void IniFile::Cache::Parse() {
  Clear();
  const std::string_view text(bytes);
  size_t current = kNone;  // the section that key lines belong to
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = begin;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    size_t next = end;
    if (next < text.size()) {
      // CR LF is one line end; a CR or an LF alone is one as well.
      next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
    }
    const bool terminated = next > end;
    const std::string_view line = text.substr(begin, end - begin);

    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (start == line.size() || line[start] == ';') {
      // A blank line or a comment.
    } else if (const size_t close = line.rfind(']');
               line[start] == '[' && close != std::string_view::npos && close > start) {
      // A header names its section up to the line's last "]".
      Section section;
      section.name = std::string(CutAndTrim(line.substr(start + 1, close - start - 1)));
      section.insert_at = next;
      section.insert_needs_line_end = !terminated;
      current = sections.size();
      first_section.try_emplace(Fold(section.name), current);
      sections.push_back(std::move(section));
    } else if (current != kNone) {
      // Any other line is a key of the current section; lines before the
      // first header belong to none and are skipped.
      const size_t equals = line.find('=', start);
      Key key;
      std::string_view name;
      if (equals != std::string_view::npos) {
        name = CutAndTrim(line.substr(start, equals - start));
        key.value = std::string(Unquote(CutAndTrim(line.substr(equals + 1))));
        key.value_begin = begin + equals + 1;
      } else {
        name = CutAndTrim(line.substr(start));
        size_t name_end = line.size();
        while (name_end > start && IsBlank(line[name_end - 1])) --name_end;
        key.value_begin = begin + name_end;
        key.needs_equals = true;
      }
      key.value_end = end;
      sections[current].insert_at = next;
      sections[current].insert_needs_line_end = !terminated;
      if (first_key.try_emplace({current, Fold(name)}, keys.size()).second) {
        keys.push_back(std::move(key));
      }
    }
    begin = next;
  }
}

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
  if (!(valid && fresh == bytes)) {
    bytes = std::move(fresh);
    Parse();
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
  if (!bytes.empty() || !sections.empty()) {
    bytes.clear();
    Clear();
  }
}

std::string IniFile::Cache::Edited(std::string_view section, std::string_view key,
                                   std::string_view value) const {
  const std::string_view line_end = LineEnd();
  std::string out;
  out.reserve(bytes.size() + section.size() + key.size() + value.size() + 8);
  size_t index = 0;
  const Section* found = FindSection(section, &index);
  if (found != nullptr) {
    if (const Key* existing = FindKey(index, key)) {
      out.append(bytes, 0, existing->value_begin);
      if (existing->needs_equals) out += '=';
      out.append(value);
      out.append(bytes, existing->value_end);
      return out;
    }
    out.append(bytes, 0, found->insert_at);
    if (found->insert_needs_line_end) out.append(line_end);
    out.append(key).append("=").append(value).append(line_end);
    out.append(bytes, found->insert_at);
    return out;
  }
  out = bytes;
  if (!out.empty() && !IsLineEnd(out.back())) out.append(line_end);
  out.append("[").append(section).append("]").append(line_end);
  out.append(key).append("=").append(value).append(line_end);
  return out;
}

IniFile::IniFile(std::string path) : path_(std::move(path)), cache_(std::make_unique<Cache>()) {}
IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

IniFile::Cache& IniFile::Current() const {
  if (!cache_) cache_ = std::make_unique<Cache>();
  cache_->Refresh(path_);
  return *cache_;
}

std::vector<std::string> IniFile::ReadSections() const {
  const Cache& cache = Current();
  std::vector<std::string> names;
  names.reserve(cache.sections.size());
  for (const auto& section : cache.sections) names.push_back(section.name);
  return names;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key) const {
  const Cache& cache = Current();
  size_t index = 0;
  if (cache.FindSection(section, &index) == nullptr) return {};
  const Cache::Key* found = cache.FindKey(index, key);
  return found == nullptr ? std::string() : found->value;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string failure = "Unable to write to " + path_;
  if (!cache_) cache_ = std::make_unique<Cache>();
  Cache& cache = *cache_;
  // A file that is there but cannot be read must not be replaced by one
  // holding only the new value.
  if (!cache.Refresh(path_)) throw WriteError(failure);
  const std::string content = cache.Edited(section, key, value);
  // Whatever happens below, the file may have changed under the cache.
  cache.valid = false;
  try {
    ReplacementFile file(path_);
    file.Write(content);
    file.Commit();
  } catch (const std::system_error&) {
    throw WriteError(failure);
  }
}

}  // namespace platform
