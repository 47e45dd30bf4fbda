#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A process's number as the system hands it out, wide enough for every
// system's kind.
using ProcessId = std::int64_t;

// One running process as the process table shows it.
struct ProcessEntry {
  ProcessId pid = 0;
  // The process's image name: its command name, or where the kernel cut that
  // short, the file name of its executable.
  std::string executable;
};

// A snapshot of the running processes. Processes that end while the table is
// read are left out.
std::vector<ProcessEntry> ListProcesses();

// A running process, held from when it is opened until the object goes, so
// that its number cannot pass to another process meanwhile (Windows: a
// process handle; Linux: a pidfd). The updater asks it to close, waits for
// it and, if need be, ends it through the one hold.
class HeldProcess {
 public:
  // Nothing when the process is gone, cannot be held (not ours to look at),
  // or the number is no number of a single process.
  static std::optional<HeldProcess> Open(ProcessId pid);

  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess();

  // Asks the process to close, as the system asks a program at the end of a
  // session: Windows posts WM_CLOSE to its visible top-level windows (to all
  // of them when none is visible), POSIX sends SIGTERM. False when nothing
  // could be asked: no window, or not ours to signal.
  bool AskToClose();
  // Ends it unconditionally (Windows: TerminateProcess with exit code 1;
  // POSIX: SIGKILL), without waiting. False when it cannot be ended.
  bool Terminate();
  // Waits at most `timeout` for the process to have ended; whether it has.
  // Once it has, its files are closed and its image is no longer in use.
  bool WaitForEnd(std::chrono::milliseconds timeout);

  struct Native;  // defined by the system's source

 private:
  explicit HeldProcess(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace platform
