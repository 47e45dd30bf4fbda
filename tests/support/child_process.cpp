#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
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
#include <utility>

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

// The two ends of a close-on-exec pipe, once opened; closed with the object
// unless released.
class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    if (read_ >= 0) close(read_);
    CloseWrite();
  }

  void Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
    read_ = fds[0];
    write_ = fds[1];
  }
  int write_end() const { return write_; }
  void CloseWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }
  int ReleaseRead() { return std::exchange(read_, -1); }

 private:
  int read_ = -1;
  int write_ = -1;
};

// Pointers to the strings, ended by a null pointer, as exec takes them.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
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
                                 const ChildOptions& options) {
  // Everything the child needs is made before fork.
  std::vector<std::string> strings;
  strings.push_back(path);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(strings);
  std::vector<std::string> entries = options.environment.Entries();
  std::vector<char*> envp = Pointers(entries);
  Pipe output;
  if (options.read_output) output.Open();

  const pid_t parent = getpid();
  int report = -1;
  const pid_t pid = ForkWithReport(report);
  if (pid == 0) {
    // dup2 leaves the copies open across exec, unlike the close-on-exec
    // originals.
    if (options.read_output && dup2(output.write_end(), STDOUT_FILENO) < 0)
      WriteErrnoAndExit(report);
    if (options.discard_errors) {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null < 0 || dup2(null, STDERR_FILENO) < 0) WriteErrnoAndExit(report);
    }
    if ((options.output_to >= 0 && dup2(options.output_to, STDOUT_FILENO) < 0) ||
        (options.errors_to >= 0 && dup2(options.errors_to, STDERR_FILENO) < 0)) {
      WriteErrnoAndExit(report);
    }
    if (options.user && !BecomeUser(*options.user)) WriteErrnoAndExit(report);
    // After the change of user: that clears the death signal.
    DieWithParent(parent);
    // What else this process holds open, a test server's connections among
    // it, is none of the program's business: left open there, a connection
    // would outlive the server's closing it.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execvpe(path.c_str(), argv.data(), envp.data());
    WriteErrnoAndExit(report);
  }
  // Only the child writes: its output ends when the child's copy closes.
  output.CloseWrite();
  ChildProcess child(pid, output.ReleaseRead());
  // The write end closes on a successful exec; otherwise the child sends errno.
  if (const int error = ReadChildReport(report); error != 0) {
    child.Wait();
    ThrowErrno(error, "cannot start " + path);
  }
  return child;
}

ChildProcess ChildProcess::Start(const std::string& path, const std::vector<std::string>& args,
                                 std::optional<uid_t> user) {
  return Start(path, args, ChildOptions{.user = user});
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

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), output_(other.output_) {
  other.pid_ = -1;
  other.output_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // Still our unreaped child, so this pid cannot belong to anyone else.
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_ >= 0) close(output_);
}

std::string ChildProcess::ReadLine() {
  if (output_ < 0) throw std::logic_error("the child's output is not read");
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = read(output_, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') return line;
    line += c;
  }
}

int ChildProcess::Wait() {
  if (pid_ <= 0) throw std::logic_error("child already waited for");
  const int status = WaitFor(pid_);
  pid_ = -1;
  return status;
}

std::optional<int> ChildProcess::TryWait() {
  if (pid_ <= 0) throw std::logic_error("child already waited for");
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid_, &status, WNOHANG)) < 0) {
    if (errno != EINTR) ThrowErrno(errno, "waitpid");
  }
  if (ended == 0) return std::nullopt;
  pid_ = -1;
  return status;
}

int ChildProcess::Kill() {
  if (pid_ <= 0) throw std::logic_error("child already waited for");
  kill(pid_, SIGKILL);
  return Wait();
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
