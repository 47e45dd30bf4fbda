#include "update/kill_process.h"

#include <cstddef>

#include "platform/process_table.h"

namespace update {
namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal length and equal bytes once a-z are upper-cased; every other byte,
// including those above 0x7F, must match as it is.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// What follows the last "\" or ":" of an executable text, or the whole text.
// "/" is not a separator here. The texts are taken in a single-byte
// character set, so every "\" or ":" byte counts as a separator; there are
// no double-byte characters whose second byte could look like one.
std::string_view FileNamePart(std::string_view text) {
  const auto separator = text.find_last_of("\\:");
  return separator == std::string_view::npos ? text : text.substr(separator + 1);
}

}  // namespace

bool IsImageOf(std::string_view executable, std::string_view image_name) {
  return EqualIgnoringAsciiCase(FileNamePart(executable), image_name) ||
         EqualIgnoringAsciiCase(executable, image_name);
}

int KillProcess(std::string_view image_name) {
  int result = 0;
  for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
    if (!IsImageOf(entry.executable, image_name)) continue;
    // A process that cannot be signalled (gone, another user's) gives 0 and
    // the walk goes on; the last attempt decides the result.
    result = platform::TerminateProcess(entry.pid) ? 1 : 0;
  }
  return result;
}

}  // namespace update
