#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <system_error>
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

// Names match with ASCII letters folded; every other byte must be equal.
unsigned char Folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(static_cast<unsigned>(byte - 'A') < 26u ? byte + ('a' - 'A')
                                                                            : byte);
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Eight bytes with their ASCII capitals turned into small letters.
uint64_t FoldedWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t low7 = word & ~kHigh;
  const uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;    // high bit: byte >= 'A'
  const uint64_t beyond_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
  const uint64_t capitals = at_least_a & ~beyond_z & ~word & kHigh;
  return word | (capitals >> 2);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    uint64_t word_a;
    uint64_t word_b;
    std::memcpy(&word_a, a.data() + i, 8);
    std::memcpy(&word_b, b.data() + i, 8);
    if (word_a != word_b && FoldedWord(word_a) != FoldedWord(word_b)) return false;
  }
  for (; i < a.size(); ++i) {
    if (Folded(a[i]) != Folded(b[i])) return false;
  }
  return true;
}

// A hash of a name that agrees with SameName: equal names hash equally.
uint64_t HashName(std::string_view name, uint64_t seed) {
  uint64_t h = seed ^ (name.size() * 0x9e3779b97f4a7c15ULL);
  while (name.size() >= 8) {
    uint64_t word;
    std::memcpy(&word, name.data(), 8);
    h = (h ^ FoldedWord(word)) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 29;
    name.remove_prefix(8);
  }
  if (!name.empty()) {
    uint64_t word = 0;
    std::memcpy(&word, name.data(), name.size());
    h = (h ^ FoldedWord(word)) * 0x9e3779b97f4a7c15ULL;
  }
  return Mix(h);
}

// One line of a profile file as both the reader and the writer see it, so
// that the two cannot disagree about what a line is. ScanLine finds its
// bounds, its kind and a header's name; SplitKey the name and value of a key
// line, for the key lines that a caller looks into.
struct Line {
  enum class Kind { kNothing, kHeader, kKey };
  Kind kind = Kind::kNothing;  // kNothing: a blank line or a comment
  bool has_nul = false;        // the line holds a NUL byte
  size_t start = 0;            // where the line's text begins, after blanks
  size_t end = 0;              // where the line's text ends
  size_t next = 0;             // where the following line begins
  std::string_view name;       // a header's section name

  bool terminated() const { return next > end; }
};

struct KeyLine {
  std::string_view name;
  std::string_view value;  // as read
  // A new value replaces the bytes [value_begin, end) of the line; a line
  // without "=" gets one at value_begin.
  size_t value_begin = 0;
  bool needs_equals = false;
};

// Where the line running from at ends (its first CR or LF, or the end of
// text); sets has_nul when the line holds a NUL byte.
size_t LineEndFrom(std::string_view text, size_t at, bool& has_nul) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // The high bit of each byte that is zero; the lowest one set is exact.
  const auto zero_bytes = [](uint64_t word) { return (word - kOnes) & ~word & kHigh; };
  const char* const data = text.data();
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the first CR, LF or NUL among them is the byte
    // of the lowest bit set.
    while (at + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, data + at, 8);
      const uint64_t found =
          zero_bytes(word ^ ('\r' * kOnes)) | zero_bytes(word ^ ('\n' * kOnes)) | zero_bytes(word);
      if (found == 0) {
        at += 8;
        continue;
      }
      at += static_cast<size_t>(std::countr_zero(found) / 8);
      if (data[at] != '\0') return at;
      has_nul = true;
      ++at;
    }
  }
  for (; at < text.size() && !IsLineEnd(data[at]); ++at) {
    if (data[at] == '\0') has_nul = true;
  }
  return at;
}

// A name or value as read from a part of a line; only a line that holds a
// NUL needs to look for one in each part.
std::string_view Part(std::string_view part, bool has_nul) {
  return has_nul ? CutAndTrim(part) : Trim(part);
}

// The line of text that starts at begin (< text.size()).
Line ScanLine(std::string_view text, size_t begin) {
  Line line;
  const char* const data = text.data();
  line.end = LineEndFrom(text, begin, line.has_nul);
  line.next = line.end;
  if (line.next < text.size()) {
    // CR LF is one line end; a CR or an LF alone is one as well.
    line.next +=
        (data[line.next] == '\r' && line.next + 1 < text.size() && data[line.next + 1] == '\n') ? 2
                                                                                                : 1;
  }
  line.start = begin;
  while (line.start < line.end && IsBlank(data[line.start])) ++line.start;
  if (line.start == line.end || data[line.start] == ';') return line;  // blank or comment

  if (data[line.start] == '[') {
    // A header names its section up to the line's last "]"; without one the
    // line is an ordinary line of the current section.
    const std::string_view rest = text.substr(line.start, line.end - line.start);
    const size_t close = rest.rfind(']');
    if (close != std::string_view::npos && close > 0) {
      line.kind = Line::Kind::kHeader;
      line.name = Part(rest.substr(1, close - 1), line.has_nul);
      return line;
    }
  }
  line.kind = Line::Kind::kKey;
  return line;
}

// The name and value of a key line that ScanLine found in text.
KeyLine SplitKey(std::string_view text, const Line& line) {
  KeyLine key;
  const std::string_view rest = text.substr(line.start, line.end - line.start);
  const size_t equals = rest.find('=');
  if (equals != std::string_view::npos) {
    key.name = Part(rest.substr(0, equals), line.has_nul);
    key.value = Unquote(Part(rest.substr(equals + 1), line.has_nul));
    key.value_begin = line.start + equals + 1;
  } else {
    key.name = Part(rest, line.has_nul);
    key.value = text.substr(line.end, 0);
    size_t name_end = line.end;
    while (name_end > line.start && IsBlank(text[name_end - 1])) --name_end;
    key.value_begin = name_end;
    key.needs_equals = true;
  }
  return key;
}

// The line end that added lines take: the file's first one, or CR LF.
std::string_view LineEndOf(std::string_view bytes) {
  const size_t at = bytes.find_first_of("\r\n");
  if (at == std::string_view::npos) return "\r\n";
  if (bytes[at] == '\n') return "\n";
  if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return "\r\n";
  return "\r";
}

// bytes with key in section set to value, found by one pass over the lines:
// the first header naming the section, then the first line of it naming the
// key. Every byte outside the changed line is kept.
std::string Edited(std::string_view bytes, std::string_view section, std::string_view key,
                   std::string_view value) {
  const std::string_view wanted_section = CutAndTrim(section);
  const std::string_view wanted_key = CutAndTrim(key);
  const std::string_view line_end = LineEndOf(bytes);
  std::string out;
  out.reserve(bytes.size() + section.size() + key.size() + value.size() + 8);

  bool found = false;
  // Where a new key of the section goes: after its last key line, or after
  // its header; and whether that line lacks a line end (only the last can).
  size_t insert_at = 0;
  bool insert_needs_line_end = false;
  for (size_t begin = 0; begin < bytes.size();) {
    const Line line = ScanLine(bytes, begin);
    begin = line.next;
    if (line.kind == Line::Kind::kHeader) {
      if (found) break;  // the section ends; later ones of the same name do not count
      if (!SameName(line.name, wanted_section)) continue;
      found = true;
    } else if (line.kind == Line::Kind::kKey && found) {
      const KeyLine key_line = SplitKey(bytes, line);
      if (SameName(key_line.name, wanted_key)) {
        out.append(bytes.substr(0, key_line.value_begin));
        if (key_line.needs_equals) out += '=';
        out.append(value);
        out.append(bytes.substr(line.end));
        return out;
      }
    } else {
      continue;  // a blank line, a comment, or a line outside the section
    }
    insert_at = line.next;
    insert_needs_line_end = !line.terminated();
  }

  if (found) {
    out.append(bytes.substr(0, insert_at));
    if (insert_needs_line_end) out.append(line_end);
    out.append(key).append("=").append(value).append(line_end);
    out.append(bytes.substr(insert_at));
    return out;
  }
  out.append(bytes);
  if (!out.empty() && !IsLineEnd(out.back())) out.append(line_end);
  out.append("[").append(section).append("]").append(line_end);
  out.append(key).append("=").append(value).append(line_end);
  return out;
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

// A place in the file's bytes.
struct Span {
  size_t begin = 0;
  size_t size = 0;
};

// An open-addressing hash index of positions in a vector, keeping the first
// of equal entries. The caller supplies each entry's hash and how to compare.
class FirstIndex {
 public:
  void Reset(size_t entries) {
    if (entries == 0) {
      slots_.clear();
      return;
    }
    // At most two thirds full, so that probe runs stay short.
    size_t capacity = 16;
    while (capacity < entries + entries / 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }

  template <typename Same>
  size_t Find(uint64_t hash, Same same) const {
    if (slots_.empty()) return kNone;
    for (size_t at = static_cast<size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.position == kNone) return kNone;
      if (slot.hash == hash && same(slot.position)) return slot.position;
    }
  }

  // Adds position unless an equal entry is there already.
  template <typename Same>
  void AddFirst(uint64_t hash, size_t position, Same same) {
    for (size_t at = static_cast<size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.position == kNone) {
        slot = {hash, position};
        return;
      }
      if (slot.hash == hash && same(slot.position)) return;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t position = kNone;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// A section with at most this many keys is searched key by key: its keys lie
// side by side, which beats a hash lookup. Larger ones go through the index.
constexpr size_t kScannedKeys = 8;

}  // namespace

// The parsed form of one version of the file: names and values are places in
// its bytes. Sections are found through a hash index of the first section of
// each name; keys by a short search of their section, or through a hash
// index of the first key of each name when the section is large.
struct IniFile::Cache {
  struct Section {
    Span name;
    // The section's key lines are keys[first_key, end_key), in file order.
    size_t first_key = 0;
    size_t end_key = 0;
    size_t KeyCount() const { return end_key - first_key; }
    bool Holds(size_t key) const { return key >= first_key && key < end_key; }
  };
  struct Key {
    Span name;
    Span value;
  };

  bool valid = false;  // the fields below describe a version on disk
  bool racy = false;   // the identity alone cannot vouch for the bytes
  Identity identity;
  std::string bytes;
  std::vector<Section> sections;  // every header, in file order
  std::vector<Key> keys;          // every key line under a header, in file order
  FirstIndex first_section;
  FirstIndex first_key;  // of the sections with more than kScannedKeys keys

  // Brings the cache up to date with the file at path. Returns false when
  // the file is there but cannot be read; the cache then holds an empty file
  // and is left invalid, so that the next call tries again. A missing file
  // is an empty one.
  bool Refresh(const std::string& path);
  void ForgetContent();
  void Parse();

  std::string_view Text(Span span) const {
    return std::string_view(bytes).substr(span.begin, span.size);
  }
  Span SpanOf(std::string_view part) const {
    return {static_cast<size_t>(part.data() - bytes.data()), part.size()};
  }
  static uint64_t SectionHash(std::string_view name) { return HashName(name, 0); }
  static uint64_t KeyHash(size_t section, std::string_view name) {
    return HashName(name, section * 0x9e3779b97f4a7c15ULL + 1);
  }

  // The first section named name (requested names are trimmed like the
  // file's), or kNone.
  size_t FindSection(std::string_view name) const {
    name = CutAndTrim(name);
    return first_section.Find(SectionHash(name), [&](size_t position) {
      return SameName(Text(sections[position].name), name);
    });
  }

  // The first key named name in the section, or nullptr.
  const Key* FindKey(size_t index, std::string_view name) const {
    name = CutAndTrim(name);
    const Section& section = sections[index];
    if (section.KeyCount() <= kScannedKeys) {
      for (size_t position = section.first_key; position < section.end_key; ++position) {
        if (SameName(Text(keys[position].name), name)) return &keys[position];
      }
      return nullptr;
    }
    const size_t found = first_key.Find(KeyHash(index, name), [&](size_t position) {
      return section.Holds(position) && SameName(Text(keys[position].name), name);
    });
    return found == kNone ? nullptr : &keys[found];
  }
};

void IniFile::Cache::Parse() {
  sections.clear();
  keys.clear();
  const std::string_view text(bytes);
  // Room for them all up front saves regrowing: every header holds a "[",
  // and every key line (unless the file ends lines with CR alone) an LF.
  sections.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '[')));
  keys.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (size_t begin = 0; begin < text.size();) {
    const Line line = ScanLine(text, begin);
    if (line.kind == Line::Kind::kHeader) {
      sections.push_back({SpanOf(line.name), keys.size(), keys.size()});
    } else if (line.kind == Line::Kind::kKey && !sections.empty()) {
      // Lines before the first header belong to no section.
      const KeyLine key = SplitKey(text, line);
      keys.push_back({SpanOf(key.name), SpanOf(key.value)});
      sections.back().end_key = keys.size();
    }
    begin = line.next;
  }

  first_section.Reset(sections.size());
  size_t indexed_keys = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    const std::string_view name = Text(sections[i].name);
    first_section.AddFirst(SectionHash(name), i, [&](size_t position) {
      return SameName(Text(sections[position].name), name);
    });
    if (sections[i].KeyCount() > kScannedKeys) indexed_keys += sections[i].KeyCount();
  }

  first_key.Reset(indexed_keys);
  for (size_t i = 0; indexed_keys > 0 && i < sections.size(); ++i) {
    const Section& section = sections[i];
    if (section.KeyCount() <= kScannedKeys) continue;
    for (size_t k = section.first_key; k < section.end_key; ++k) {
      const std::string_view name = Text(keys[k].name);
      first_key.AddFirst(KeyHash(i, name), k, [&](size_t position) {
        return section.Holds(position) && SameName(Text(keys[position].name), name);
      });
    }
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
    Parse();
  }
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
  for (const Cache::Section& section : cache.sections) names.emplace_back(cache.Text(section.name));
  return names;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key) const {
  const Cache& cache = Current();
  const size_t index = cache.FindSection(section);
  if (index == kNone) return {};
  const Cache::Key* found = cache.FindKey(index, key);
  return found == nullptr ? std::string() : std::string(cache.Text(found->value));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string failure = "Unable to write to " + path_;
  // The write works on the bytes on disk, read once and scanned once; the
  // parsed form is not needed for it.
  std::string bytes;
  Identity ignored;
  // A file that is there but cannot be read must not be replaced by one
  // holding only the new value.
  if (ReadFile(path_, bytes, ignored) == ReadOutcome::kFailed) throw WriteError(failure);
  const std::string content = Edited(bytes, section, key, value);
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
