#pragma once

namespace console {

// How the program ends when it runs from the command line.

// Done: nothing was newer, or every listed file arrived.
inline constexpr int kExitOk = 0;
// The manifest could not be fetched or checked.
inline constexpr int kExitCheckFailed = 1;
// --apply: a listed file did not arrive or was not recorded.
inline constexpr int kExitSomeFailed = 2;
// --check: at least one file is newer.
inline constexpr int kExitNewerFiles = 10;
// An option the program does not know, or more than one.
inline constexpr int kExitUsage = 64;

}  // namespace console
