#pragma once

#include <ostream>
#include <span>
#include <string>

#include "publish/command_setting.h"

namespace publish {

// Exit statuses: 0 done (verify: no problem found), 1 failed (verify: a
// problem found), 64 a command line that does not fit its command.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 64;

// Runs `moltaro-publish <args...>` ("build ...", "verify ...", "record ...",
// "--help"):
// what it did and found goes to out; failures, one line each, and usage
// errors to err.
int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                   const CommandSetting& setting);

}  // namespace publish
