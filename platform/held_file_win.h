#pragma once

// Replacing or removing a file that another program holds open for a moment,
// for the Windows sources of platform/ only. On Windows a file cannot be
// replaced or removed while another process has it open without sharing
// deletion, and on a user's machine other programs do that briefly and
// unasked: an antivirus scanner opens every new file, search indexers and
// backup or sync tools read what changed. The updater's replacements and
// removals therefore try again for a short while before they fail.

#include <array>
#include <functional>
#include <string>

#include "platform/scoped_handle_win.h"

namespace platform {

// The waits between attempts, in milliseconds: 1975 ms in all over nine
// attempts. Doubling from 25 ms, so that the common case, a scanner that
// looks at a fresh file for some tens of milliseconds, costs little; never
// more than 400 ms apart, so that a lock that ends is noticed soon; and about
// two seconds in all, which outlasts the scans and reads that other Windows
// programs wait out (a few hundred milliseconds up to a second or two) while
// a file that stays held (the application still running with it open) fails
// its row after a short delay instead of holding the pass up.
inline constexpr std::array<DWORD, 8> kHeldFileWaits = {25, 50, 100, 200, 400, 400, 400, 400};

// Whether `error` is the system's answer while another program has the file
// open in a way that keeps it from being replaced or removed: a sharing or
// lock violation, or access denied (an open handle of the target or a
// removal still pending on it also gives that).
bool HeldByAnotherProgram(DWORD error);

// Calls `attempt` (a system call that gives false and sets the last error
// when it fails) until it succeeds, fails for a reason HeldByAnotherProgram
// does not count, or kHeldFileWaits is used up, calling `wait` with each
// wait in between. True when an attempt succeeded; false otherwise, with the
// last attempt's error as the thread's last error.
bool RetryWhileHeld(
    const std::function<bool()>& attempt,
    const std::function<void(DWORD)>& wait = [](DWORD ms) { Sleep(ms); });

// Throws std::system_error with the Windows error `error` on `what`; where
// another program held the file, the message says so.
[[noreturn]] void ThrowFileError(DWORD error, const std::string& what);

}  // namespace platform
