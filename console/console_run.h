#pragma once

#include <string_view>

#include "console/command_line.h"
#include "update/engine.h"

namespace console {

// Runs a command other than Action::kWindow without a display and gives the
// program's exit status (console/exit_codes.h); --version shows `version`.
int RunCommand(const Command& command, const update::EngineSettings& settings,
               std::string_view version);

}  // namespace console
