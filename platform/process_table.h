#pragma once

#include <cstdint>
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

// Ends the process unconditionally, without waiting for it. False when it
// cannot be ended: gone, not ours to end, or no number of a single process.
bool TerminateProcess(ProcessId pid);

}  // namespace platform
