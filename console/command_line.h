#pragma once

#include <string>
#include <string_view>

namespace console {

// What the command line asks for. Without arguments the program is the
// update window; with one of the options it runs without a display.
enum class Action { kWindow, kCheck, kApply, kHelp, kVersion, kUsageError };

struct Command {
  Action action = Action::kWindow;
  // For kUsageError: what was wrong, e.g. "unknown option '--fast'".
  std::string error;
};

// Reads the arguments after the program's name: none, or exactly one option.
// An error names the first argument that is no option the program knows.
Command ParseCommandLine(int argc, const char* const argv[]);

// The usage text, naming the program as `program` and the manifest address
// built into it.
std::string UsageText(std::string_view program, std::string_view manifest_url);

}  // namespace console
