/*
 * Decides whether a Windows error means another program holds the file, retries an attempt through
 * the kHeldFileWaits delays while it does, and words the thrown error to say so.
 */
#include "platform/held_file_win.h"

#include "platform/wide_text_win.h"

namespace platform {

bool HeldByAnotherProgram(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

bool RetryWhileHeld(const std::function<bool()>& attempt, const std::function<void(DWORD)>& wait) {
  for (const DWORD ms : kHeldFileWaits) {
    if (attempt()) return true;
    // Read at once, before `wait` runs and could change the last error.
    const DWORD error = GetLastError();
    if (!HeldByAnotherProgram(error)) return false;
    wait(ms);
  }
  // Eight waits give eight attempts in the loop; this ninth comes after the last wait and leaves
  // its own error as the last error.
  return attempt();
}

void ThrowFileError(DWORD error, const std::string& what) {
  ThrowWindowsError(error,
                    HeldByAnotherProgram(error) ? what + ": another program holds the file" : what);
}

}  // namespace platform
