// Profile files from untrusted sources: the fetched manifest, and a record
// that may have been damaged. The input is the whole file. It is parsed,
// listed and read, with names taken from the input as well as the manifest's
// own keys, and one value is written into its bytes. Whatever the bytes, the
// write must change one line only or add lines, keep every section that was
// listed before, keep every other value, and read back what it wrote. The
// fourth byte picks the code page the file is read in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page_text.h"
#include "platform/ini_content.h"
#include "platform/ini_edit.h"
#include "platform/ini_grammar.h"
#include "tests/support/one_line_edit.h"

namespace {

using platform::ini::Content;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Up to eight bytes of the input from offset on, as a name that may hold any
// byte.
std::string RawNameAt(std::string_view input, size_t offset) {
  if (input.empty()) return {};
  offset %= input.size();
  return std::string(input.substr(offset, 8));
}

// The same bytes mapped onto letters, digits and a few marks, so that the
// result is a name or value that survives a round trip unchanged.
std::string RoundTripSafe(std::string_view raw, bool is_value) {
  static constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyzABCDEF0123456789_.";
  static constexpr std::string_view kValueChars = "0123456789/-:.ABCxyz";
  const std::string_view chars = is_value ? kValueChars : kNameChars;
  std::string out;
  for (const char c : raw) out += chars[static_cast<unsigned char>(c) % chars.size()];
  if (out.empty()) out = is_value ? "1" : "n";
  return out;
}

// Whether a lookup takes the two names for one.
bool SameName(std::string_view a, std::string_view b, platform::CodePage code_page) {
  return platform::EqualsIgnoringCase(platform::ini::RequestedName(a, code_page),
                                      platform::ini::RequestedName(b, code_page), code_page);
}

std::vector<std::string> SectionNames(const Content& content) {
  std::vector<std::string> names;
  for (size_t i = 0; i < content.SectionCount(); ++i) names.emplace_back(content.SectionName(i));
  return names;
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
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const platform::CodePage code_page =
      size > 3 && (data[3] & 1) != 0 ? platform::CodePage::k936 : platform::CodePage::kSingleByte;
  const Content original{std::string(input), code_page};
  const std::vector<std::string> sections = SectionNames(original);

  const std::vector<std::string> keys = {
      "Name", "Date", "Size", "URL", RawNameAt(input, size / 3), RawNameAt(input, size / 2)};
  std::vector<std::vector<std::string>> values;
  for (size_t i = 0; i < sections.size() && i < 8; ++i) {
    values.emplace_back();
    for (const auto& key : keys) values.back().emplace_back(original.Value(sections[i], key));
  }
  (void)original.Value(RawNameAt(input, 0), RawNameAt(input, size / 4));

  // The first byte picks raw names, which may hold any byte, or plain ones,
  // whose write must read back exactly.
  const bool plain = size > 0 && (data[0] & 1) != 0;
  std::string section = sections.empty() || size < 2
                            ? RawNameAt(input, size / 5)
                            : sections[static_cast<size_t>(data[1]) % sections.size()];
  const size_t key_index = size > 2 ? data[2] % keys.size() : keys.size() - 1;
  std::string key = keys[key_index];
  std::string value = RawNameAt(input, size / 7);
  if (plain) {
    // Listed names are found again as they are; the manifest's keys are plain.
    if (sections.empty()) section = RoundTripSafe(section, false);
    if (key_index >= 4) key = RoundTripSafe(key, false);
    value = RoundTripSafe(value, true);
  }

  const std::string bytes = platform::ini::WithValue(input, section, key, value, code_page);
  Check(testing_support::ChangesOneLineAtMost(input, bytes));
  const Content written{bytes, code_page};
  Check(IsSubsequence(sections, SectionNames(written)));

  if (plain) {
    Check(written.Value(section, key) == value);
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const bool overwritten =
            SameName(sections[i], section, code_page) && SameName(keys[k], key, code_page);
        if (!overwritten) Check(written.Value(sections[i], keys[k]) == values[i][k]);
      }
    }
  }
  return 0;
}
