#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/descriptor_io.h"
#include "platform/directory_posix.h"
#include "platform/scoped_fd.h"

namespace platform {
namespace {

// The kernel keeps at most this many bytes of a command name.
constexpr std::size_t kCommandNameLimit = 15;
// The longest executable text an entry carries. The image-name rule was made
// for process entries with room for 260 bytes of it (the classic path
// limit), so a longer name is compared by its first 260 bytes and matches
// the processes it has always matched.
constexpr std::size_t kExecutableTextLimit = 260;

// "123" -> 123; anything that is not a plain positive decimal number -> 0.
pid_t ParsePid(const char* name) {
  pid_t pid = 0;
  if (*name == '\0') return 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    const pid_t digit = static_cast<pid_t>(*c - '0');
    // Far beyond any pid the kernel hands out; stops overflow on odd names.
    if (pid > 100'000'000) return 0;
    pid = static_cast<pid_t>(pid * 10 + digit);
  }
  return pid;
}

// The whole content of a small /proc file; false when it cannot be read
// (typically because the process has ended).
bool ReadSmallFile(const std::string& path, std::string& out) {
  const ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  out.clear();
  char buffer[256];
  for (;;) {
    const std::optional<std::size_t> got = ReadAll(fd.get(), buffer, sizeof buffer);
    if (!got) return false;
    out.append(buffer, *got);
    if (*got < sizeof buffer) return true;
  }
}

// The target of a symbolic link, whatever its length; false when it cannot
// be read (no executable, as for kernel threads, or not ours to look at).
bool ReadLink(const std::string& path, std::string& out) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      out = std::move(buffer);
      return true;
    }
    // Possibly cut short: try again with room to spare.
    if (buffer.size() > (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// Whether both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The image name of one process: its command name, or, where the kernel cut
// that at its limit, the file name of the executable when that begins with
// the cut name. False when the process is gone.
bool ReadImageName(pid_t pid, std::string& name) {
  const std::string dir = "/proc/" + std::to_string(pid);
  if (!ReadSmallFile(dir + "/comm", name)) return false;
  if (!name.empty() && name.back() == '\n') name.pop_back();

  if (name.size() == kCommandNameLimit) {
    std::string target;
    if (ReadLink(dir + "/exe", target)) {
      // The kernel marks an executable that was removed while running with
      // this suffix; a file whose own name ends so is still there as it is.
      constexpr std::string_view kDeleted = " (deleted)";
      if (target.size() >= kDeleted.size() &&
          target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
          !SameFile(target, dir + "/exe")) {
        target.resize(target.size() - kDeleted.size());
      }
      const auto slash = target.find_last_of('/');
      std::string file = slash == std::string::npos ? target : target.substr(slash + 1);
      // A process that renamed itself, or was started through a link of
      // another name, keeps its command name.
      if (file.size() > kCommandNameLimit && file.compare(0, kCommandNameLimit, name) == 0) {
        name = std::move(file);
      }
    }
  }

  // The text ends at its first zero byte and is at most this long.
  const auto zero = name.find('\0');
  if (zero != std::string::npos) name.resize(zero);
  if (name.size() > kExecutableTextLimit) name.resize(kExecutableTextLimit);
  return true;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> entries;
  const DirectoryStream proc(opendir("/proc"));
  if (proc == nullptr) return entries;
  while (const dirent* item = readdir(proc.get())) {
    const pid_t pid = ParsePid(item->d_name);
    if (pid <= 0) continue;
    ProcessEntry entry;
    entry.pid = pid;
    // A process that ends while the table is read is passed over.
    if (!ReadImageName(pid, entry.executable)) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct HeldProcess::Native {
  pid_t pid = 0;
  // The pidfd, through which signals reach only this process and which
  // becomes readable once it has ended; -1 on a kernel without pidfds
  // (before 5.3), where the number is all there is.
  ScopedFd pidfd;
};

HeldProcess::HeldProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
HeldProcess::HeldProcess(HeldProcess&& other) noexcept = default;
HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept = default;
HeldProcess::~HeldProcess() = default;

std::optional<HeldProcess> HeldProcess::Open(ProcessId pid) {
  // kill() reads 0 and negative numbers as process groups or "everyone";
  // only a single process is ever meant here. A number beyond pid_t would
  // be cut to another process's.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  auto native = std::make_unique<Native>();
  native->pid = static_cast<pid_t>(pid);
  // Through syscall(): glibc 2.36's wrappers are not declared for C++.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, native->pid, 0));
  if (pidfd >= 0) {
    native->pidfd = ScopedFd(pidfd);
  } else if (errno != ENOSYS || (kill(native->pid, 0) != 0 && errno == ESRCH)) {
    return std::nullopt;  // gone
  }
  return HeldProcess(std::move(native));
}

namespace {

bool Signal(const HeldProcess::Native& process, int signal) {
  if (process.pidfd.valid()) {
    return syscall(SYS_pidfd_send_signal, process.pidfd.get(), signal, nullptr, 0) == 0;
  }
  return kill(process.pid, signal) == 0;
}

// Without a pidfd: ended when the number is gone or names a zombie, whose
// files the kernel has closed. (Its number could meanwhile be another
// process's; such a kernel gives no better way.)
bool EndedByNumber(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::string stat;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
  // "pid (comm) S ...": the state follows the last ")".
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

bool HeldProcess::AskToClose() { return Signal(*native_, SIGTERM); }

bool HeldProcess::Terminate() { return Signal(*native_, SIGKILL); }

bool HeldProcess::WaitForEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (native_->pidfd.valid()) {
      pollfd ended{native_->pidfd.get(), POLLIN, 0};
      const int ready =
          poll(&ended, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    } else {
      if (EndedByNumber(native_->pid)) return true;
      if (left.count() > 0) usleep(10'000);
    }
    if (left.count() <= 0) return false;
  }
}

}  // namespace platform
