// One manifest row from an untrusted server, as the check and the pass take
// it: its Name, SHA256 and Bytes are written into a manifest section and
// read back, the Name goes through the rule that keeps files inside the
// program directory, the two keys are parsed, and the Name's record section
// is written into a record twice and read back. The input is the three
// values separated by line feeds; its first byte picks the code page.
//
// What must hold: a target path never leaves the program directory; a valid
// SHA256 or Bytes reads back the same once written again; and a record key
// that the row accepts is found again where it was written, so that a second
// write replaces the first instead of adding a section that nobody reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/ini_content.h"
#include "platform/ini_edit.h"
#include "platform/ini_grammar.h"
#include "update/file_name_rule.h"
#include "update/manifest_file_keys.h"
#include "update/record.h"

namespace {

using platform::CodePage;
using platform::ini::Content;
using platform::ini::KeyValue;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The part of input up to the next line feed, which it takes away.
std::string_view NextField(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string_view field = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return field;
}

void CheckTargetPath(const std::string& name, platform::CodePage code_page) {
  const std::optional<std::string> relative = update::TargetPath(name, code_page);
  if (!relative) return;
  Check(!relative->empty() && relative->front() != '/');
  Check(relative->find(':') == std::string::npos);
  // No part is "..": the path stays below the program directory.
  std::size_t begin = 0;
  for (std::size_t end = 0; end <= relative->size(); ++end) {
    if (end < relative->size() && (*relative)[end] != '/') continue;
    Check(std::string_view(*relative).substr(begin, end - begin) != "..");
    begin = end + 1;
  }
}

void CheckFileKeys(std::string_view sha256, std::string_view bytes) {
  const update::Sha256Key digest = update::ParseSha256Key(sha256);
  if (digest.state == update::FileKeyState::kValid) {
    const update::Sha256Key again = update::ParseSha256Key(update::Sha256Text(digest.digest));
    Check(again.state == update::FileKeyState::kValid && again.digest == digest.digest);
  }
  Check((digest.state == update::FileKeyState::kAbsent) == sha256.empty());
  const update::BytesKey length = update::ParseBytesKey(bytes);
  if (length.state == update::FileKeyState::kValid) {
    Check(length.bytes >= 0);
    const update::BytesKey again = update::ParseBytesKey(std::to_string(length.bytes));
    Check(again.state == update::FileKeyState::kValid && again.bytes == length.bytes);
  }
  Check((length.state == update::FileKeyState::kAbsent) == bytes.empty());
}

// The record of a few files, with the row's section written into it twice,
// as two passes that install the same file do.
void CheckRecordKey(const std::string& name, CodePage code_page) {
  // A name whose record does not read back fails its row before its
  // request; the record is never written under its key.
  if (!update::RecordReadsBack(name, code_page)) return;
  const std::string key = update::RecordKey(name);
  const std::string before = "[kelvane_dll]\r\nDate=2024/05/01\r\n[data\\rates_csv]\r\nDate=1\r\n";
  const std::string once = platform::ini::WithValue(before, key, "Date", "2024/05/02", code_page);
  const std::string twice = platform::ini::WithValue(once, key, "Date", "2024/05/03", code_page);
  const Content first(once, code_page);
  const Content second(twice, code_page);
  Check(first.Value(key, "Date") == "2024/05/02");
  Check(second.Value(key, "Date") == "2024/05/03");
  // The second write found the section of the first: the record settles.
  Check(second.SectionCount() == first.SectionCount());
  Check(twice.size() == once.size());
  // The other files' records are where they were, unless the row's key is
  // one of theirs.
  for (const char* other : {"kelvane_dll", "data\\rates_csv"}) {
    if (platform::EqualsIgnoringCase(platform::ini::RequestedName(key, code_page),
                                     platform::ini::RequestedName(other, code_page), code_page)) {
      continue;
    }
    Check(second.Value(other, "Date") == Content(before, code_page).Value(other, "Date"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CodePage code_page = (data[0] & 1) != 0 ? CodePage::k936 : CodePage::kSingleByte;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view name_field = NextField(input);
  const std::string_view sha256_field = NextField(input);
  const std::string_view bytes_field = NextField(input);

  // The row as the check reads it from the manifest copy.
  const std::vector<KeyValue> keys = {
      {"Name", name_field}, {"SHA256", sha256_field}, {"Bytes", bytes_field}};
  const Content manifest(platform::ini::SectionText("File1", keys, "\r\n"), code_page);
  const std::string name(manifest.Value("File1", "Name"));

  CheckTargetPath(name, code_page);
  CheckFileKeys(manifest.Value("File1", "SHA256"), manifest.Value("File1", "Bytes"));
  CheckRecordKey(name, code_page);
  return 0;
}
