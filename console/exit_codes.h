#pragma once

namespace console {

// How the program ends when it runs from the command line.
inline constexpr int kExitOk = 0;           // done: nothing newer, or every listed file arrived
inline constexpr int kExitCheckFailed = 1;  // the manifest could not be fetched or checked
inline constexpr int kExitSomeFailed =
    2;  // --apply: a listed file did not arrive or was not recorded
inline constexpr int kExitNewerFiles = 10;  // --check: at least one file is newer
inline constexpr int kExitUsage = 64;       // an option the program does not know

}  // namespace console
