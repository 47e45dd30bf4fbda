#include "update/kill_process.h"

#include <algorithm>
#include <optional>
#include <vector>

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

std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds{0}, std::chrono::ceil<std::chrono::milliseconds>(
                                                    deadline - std::chrono::steady_clock::now()));
}

}  // namespace

bool IsImageOf(std::string_view executable, std::string_view image_name) {
  return platform::EqualsIgnoringCase(FileNamePart(executable), image_name, kImageCodePage) ||
         platform::EqualsIgnoringCase(executable, image_name, kImageCodePage);
}

int KillProcess(std::string_view image_name, const EndingTimes& times) {
  struct Target {
    std::optional<platform::HeldProcess> process;
    bool asked = false;
    bool ended = false;
    int result = 0;
  };
  std::vector<Target> targets;
  for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
    if (IsImageOf(entry.executable, image_name)) {
      targets.push_back({platform::HeldProcess::Open(entry.pid)});
    }
  }
  // Held from here on, so that no number passes to another process before
  // the last step.
  for (Target& target : targets) {
    if (target.process) target.asked = target.process->AskToClose();
  }
  const auto close_deadline = std::chrono::steady_clock::now() + times.to_close;
  for (Target& target : targets) {
    if (target.asked) target.ended = target.process->WaitForEnd(TimeLeft(close_deadline));
  }
  // What still runs is ended without asking again. A process that cannot be
  // held or ended (another user's) gives 0 and the walk goes on.
  for (Target& target : targets) {
    if (!target.process) continue;
    target.result = target.ended || target.process->Terminate() ? 1 : 0;
  }
  const auto end_deadline = std::chrono::steady_clock::now() + times.to_end;
  for (Target& target : targets) {
    if (!target.ended && target.result == 1) target.process->WaitForEnd(TimeLeft(end_deadline));
  }
  return targets.empty() ? 0 : targets.back().result;
}

}  // namespace update
