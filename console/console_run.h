#pragma once

#include <string>

#include "console/command_line.h"

namespace console {

// What the program is built with.
struct BuiltIn {
  std::string manifest_url;
  // The image name of the application that --apply ends first.
  std::string application_image;
};

// Runs a command other than Action::kWindow without a display and gives the
// program's exit status (console/exit_codes.h).
int RunCommand(const Command& command, const BuiltIn& built_in);

}  // namespace console
