#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/system_code_page.h"

namespace platform {

namespace ini {
class SectionsEdit;
}

// One INI ("profile") file on disk, read and written with the semantics of
// the classic private-profile functions: case-insensitive section and key
// names, the first of duplicate keys and sections wins, one pair of quotes
// stripped from a value, and so on. The lines are read by ini_grammar.h, in
// the characters of the system's ANSI code page unless the caller names
// another (code_page_text.h).
//
// Nothing is served stale: every call looks at the file's identity, size and
// change time (nanoseconds) and parses again when any of them moved. The
// parsed form is kept in this object only, so two objects never share state.
class IniFile {
 public:
  explicit IniFile(std::string path, CodePage code_page = SystemCodePage());
  ~IniFile();
  IniFile(IniFile&&) noexcept;
  IniFile& operator=(IniFile&&) noexcept;

  const std::string& path() const { return path_; }
  CodePage code_page() const { return code_page_; }

  // The file's size on disk in bytes: 0 for a missing file, nothing when
  // it cannot be told. Lets a caller refuse a file too large to read.
  std::optional<std::uint64_t> SizeOnDisk() const;

  // Section names in file order, repeated names as often as they occur; an
  // empty list for a missing file or one without sections.
  std::vector<std::string> ReadSections() const;

  // The value of key in section, or empty text when the key, the section or
  // the file is absent; a file that cannot be read reads as absent.
  std::string ReadString(std::string_view section, std::string_view key) const;

  // The values of keys in section, in the order given, each as ReadString
  // gives it, all from one version of the file: a reader of several keys
  // looks at the file once, and never meets a mix of two versions.
  std::vector<std::string> ReadStrings(std::string_view section,
                                       std::span<const std::string_view> keys) const;

  // Replaces the value of key in section, or adds the key (after the
  // section's last key) or the section (at the end of the file). Every other
  // byte of the file stays as it was. The new content replaces the file
  // atomically (see ReplacementFile). Throws WriteError, with the message
  // "Unable to write to <path>", when the file cannot be written (its reason
  // says why: another program holds the file, say); the old file is then
  // untouched and no temporary file is left.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Sets several keys of one section, in the given order, as WriteString
  // does each, and puts the result in place in one replacement: a reader, a
  // crash or a failure meets either every old value or every new one.
  using KeyValue = std::pair<std::string_view, std::string_view>;
  void WriteStrings(std::string_view section, const std::vector<KeyValue>& values);

  // Sets the keys of several sections, each as WriteStrings does, the
  // sections in the given order, and puts the result in place in one
  // replacement: a reader, a crash or a failure meets either every old value
  // of them all or every new one. The object keeps what it wrote, with an
  // index of its sections, and sets the next sections in that while the file
  // still holds those bytes, so that a writer of many batches (the record)
  // indexes the file once.
  struct SectionValues {
    std::string_view section;
    std::vector<KeyValue> values;
  };
  void WriteSections(const std::vector<SectionValues>& sections);

 private:
  struct Cache;
  // The cache, brought up to date with the file on disk.
  Cache& RefreshedCache() const;
  std::string path_;
  CodePage code_page_;
  mutable std::unique_ptr<Cache> cache_;
  std::unique_ptr<ini::SectionsEdit> written_;  // the bytes this object wrote last
};

}  // namespace platform
