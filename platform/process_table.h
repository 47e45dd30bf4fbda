#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace platform {

// One running process as the process table shows it.
struct ProcessEntry {
  pid_t pid = 0;
  // The process's image name: its command name, or where the kernel cut that
  // short, the file name of its executable.
  std::string executable;
};

// A snapshot of the running processes. Processes that end while the table is
// read are left out.
std::vector<ProcessEntry> ListProcesses();

// Ends the process unconditionally (SIGKILL) without waiting for it. False
// when it cannot be signalled: gone, or not ours to end.
bool TerminateProcess(pid_t pid);

}  // namespace platform
