#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testing_support {
namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// In a freshly forked child: die with the test process. Only async-signal-safe
// calls, as the parent may have threads.
void DieWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

void WriteErrnoAndExit(int fd) {
  const int error = errno;
  ssize_t ignored = write(fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Forks with a close-on-exec pipe from the child to the parent, over which a
// child whose set-up fails sends its errno. Gives the child's pid and the
// pipe's read end in the parent, 0 and the write end in the child.
pid_t ForkWithReport(int& report) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    ThrowErrno(error, "fork");
  }
  const bool in_child = pid == 0;
  close(fds[in_child ? 0 : 1]);
  report = fds[in_child ? 1 : 0];
  return pid;
}

// Blocks until the child closes its end of the pipe (by exec or on purpose);
// gives the errno the child reported, or 0.
int ReadChildReport(int fd) {
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return got == sizeof error ? error : 0;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowErrno(errno, "waitpid");
  }
  return status;
}

std::string Base36(unsigned long value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  } while (value != 0);
  return digits;
}

}  // namespace

ChildProcess ChildProcess::Start(const std::string& path, const std::vector<std::string>& args,
                                 std::optional<uid_t> user) {
  // Everything the child needs is made before fork.
  std::vector<std::string> strings;
  strings.push_back(path);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  int report = -1;
  const pid_t pid = ForkWithReport(report);
  if (pid == 0) {
    if (user && !BecomeUser(*user)) WriteErrnoAndExit(report);
    // After the change of user: that clears the death signal.
    DieWithParent(parent);
    execv(path.c_str(), argv.data());
    WriteErrnoAndExit(report);
  }
  ChildProcess child(pid);
  // The write end closes on a successful exec; otherwise the child sends errno.
  if (const int error = ReadChildReport(report); error != 0) {
    child.Wait();
    ThrowErrno(error, "cannot start " + path);
  }
  return child;
}

ChildProcess ChildProcess::StartRenamed(const std::string& name) {
  const pid_t parent = getpid();
  int report = -1;
  const pid_t pid = ForkWithReport(report);
  if (pid == 0) {
    DieWithParent(parent);
    if (prctl(PR_SET_NAME, name.c_str()) != 0) WriteErrnoAndExit(report);
    close(report);
    for (;;) pause();
  }
  ChildProcess child(pid);
  if (const int error = ReadChildReport(report); error != 0) {
    child.Wait();
    ThrowErrno(error, "cannot rename child");
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  // Still our unreaped child, so this pid cannot belong to anyone else.
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

int ChildProcess::Wait() {
  if (pid_ <= 0) throw std::logic_error("child already waited for");
  const int status = WaitFor(pid_);
  pid_ = -1;
  return status;
}

int ChildProcess::EndWithSigterm() {
  if (pid_ <= 0) throw std::logic_error("child already waited for");
  kill(pid_, SIGTERM);
  return Wait();
}

SleepCopies::SleepCopies() {
  if (chmod(dir_.path().c_str(), 0755) != 0) ThrowErrno(errno, "chmod " + dir_.path());
}

ChildProcess SleepCopies::Start(const std::string& name, std::optional<uid_t> user) {
  const std::string path = dir_.File(name);
  if (!std::filesystem::exists(path)) CopyExecutable("/bin/sleep", path);
  return ChildProcess::Start(path, {"3600"}, user);
}

int RunInChild(const std::function<int()>& body) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno(errno, "fork");
  if (pid == 0) {
    DieWithParent(parent);
    int code = 125;
    try {
      code = body();
    } catch (...) {
      code = 125;
    }
    _exit(code);
  }
  return WaitFor(pid);
}

bool BecomeUser(uid_t user) {
  const auto group = static_cast<gid_t>(user);
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

bool KilledBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  return "wait status " + std::to_string(status);
}

void CopyExecutable(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

std::string UniqueToken() {
  static std::atomic<unsigned long> counter{0};
  return "t" + Base36(static_cast<unsigned long>(getpid())) + "n" + Base36(counter++);
}

}  // namespace testing_support
