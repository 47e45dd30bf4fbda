#include "update/kill_process.h"

#include "platform/code_page_text.h"
#include "platform/process_table.h"

namespace update {
namespace {

// Image names are compared as the clients' Windows compares them, in code
// page 936, whatever this system's own code page.
constexpr platform::CodePage kImageCodePage = platform::CodePage::k936;

// What follows the last "\" or ":" of an executable text, or the whole text.
// "/" is not a separator here, and neither is a "\" that is the second byte
// of a double-byte character.
std::string_view FileNamePart(std::string_view text) {
  const auto separator = platform::FindLastCharacterOf(text, "\\:", kImageCodePage);
  return separator == std::string_view::npos ? text : text.substr(separator + 1);
}

}  // namespace

bool IsImageOf(std::string_view executable, std::string_view image_name) {
  return platform::EqualsIgnoringCase(FileNamePart(executable), image_name, kImageCodePage) ||
         platform::EqualsIgnoringCase(executable, image_name, kImageCodePage);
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
