// Profile files from untrusted sources: the fetched manifest, and a record
// that may have been damaged. The input is the whole file. It is listed and
// read, with names taken from the input as well as the manifest's own keys,
// and one value is written into a copy. Whatever the bytes, the write must
// keep every section that was listed before, keep every other value, and
// read back what it wrote; and it must leave no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// One directory for the whole run, removed when the fuzzer exits.
class WorkDir {
 public:
  WorkDir() {
    // Writes sync the file and the directory; in memory that costs nothing.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/ini-fuzz-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  size_t Entries() const {
    size_t count = 0;
    DIR* dir = opendir(path_.c_str());
    Check(dir != nullptr);
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") ++count;
    }
    closedir(dir);
    return count;
  }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0);
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    Check(written > 0);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  close(fd);
}

// Up to eight bytes of the input from offset on, as a raw name.
std::string Slice(std::string_view input, size_t offset) {
  if (input.empty()) return {};
  offset %= input.size();
  return std::string(input.substr(offset, 8));
}

// The same bytes mapped onto letters, digits and a few marks, so that the
// result is a name or value that survives a round trip unchanged.
std::string Plain(std::string_view raw, bool is_value) {
  static constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyzABCDEF0123456789_.";
  static constexpr std::string_view kValueChars = "0123456789/-:.ABCxyz";
  const std::string_view chars = is_value ? kValueChars : kNameChars;
  std::string out;
  for (const char c : raw) out += chars[static_cast<unsigned char>(c) % chars.size()];
  if (out.empty()) out = is_value ? "1" : "n";
  return out;
}

// How a lookup sees a name: up to a NUL, without surrounding blanks, and
// without regard to the case of ASCII letters.
std::string LookupForm(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  constexpr std::string_view kBlanks(" \t\r\n\v\f\x1a");
  const size_t first = name.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of(kBlanks) - first + 1);
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// True when every name of before appears in after, in the same order.
bool IsSubsequence(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  size_t at = 0;
  for (const auto& name : after) {
    if (at < before.size() && name == before[at]) ++at;
  }
  return at == before.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WorkDir dir;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string original_path = dir.File("tmp.ini");
  const std::string copy_path = dir.File("update.ini");
  WriteBytes(original_path, input);
  WriteBytes(copy_path, input);

  const platform::IniFile original(original_path);
  const std::vector<std::string> sections = original.ReadSections();
  Check(original.ReadSections() == sections);

  const std::vector<std::string> keys = {
      "Name", "Date", "Size", "URL", Slice(input, size / 3), Slice(input, size / 2)};
  std::vector<std::vector<std::string>> values;
  for (size_t i = 0; i < sections.size() && i < 8; ++i) {
    values.emplace_back();
    for (const auto& key : keys) values.back().push_back(original.ReadString(sections[i], key));
  }
  (void)original.ReadString(Slice(input, 0), Slice(input, size / 4));

  // The first byte picks raw names, which may hold any byte, or plain ones,
  // whose write must read back exactly.
  const bool plain = size > 0 && (data[0] & 1) != 0;
  std::string section = sections.empty() || size < 2
                            ? Slice(input, size / 5)
                            : sections[static_cast<size_t>(data[1]) % sections.size()];
  const size_t key_index = size > 2 ? data[2] % keys.size() : keys.size() - 1;
  std::string key = keys[key_index];
  std::string value = Slice(input, size / 7);
  if (plain) {
    // Listed names are found again as they are; the manifest's keys are plain.
    if (sections.empty()) section = Plain(section, false);
    if (key_index >= 4) key = Plain(key, false);
    value = Plain(value, true);
  }

  platform::IniFile copy(copy_path);
  copy.WriteString(section, key, value);
  Check(dir.Entries() == 2);

  const platform::IniFile fresh(copy_path);
  const std::vector<std::string> after = fresh.ReadSections();
  Check(copy.ReadSections() == after);
  Check(IsSubsequence(sections, after));
  Check(copy.ReadString(section, key) == fresh.ReadString(section, key));

  if (plain) {
    Check(fresh.ReadString(section, key) == value);
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const bool written = LookupForm(sections[i]) == LookupForm(section) &&
                             LookupForm(keys[k]) == LookupForm(key);
        if (!written) Check(fresh.ReadString(sections[i], keys[k]) == values[i][k]);
      }
    }
  }
  return 0;
}
