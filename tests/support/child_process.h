#pragma once

#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// Users no other process of the tests runs as; a process of kOtherUser can
// signal only its own.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;

// How a child process starts, besides its program and arguments.
struct ChildOptions {
  // The user and group it runs as; unset: this process's.
  std::optional<uid_t> user = std::nullopt;
  // Its whole environment.
  ChildEnvironment environment = ChildEnvironment::Inherited();
  // Its standard output becomes a pipe that ChildProcess::ReadLine reads.
  bool read_output = false;
  // Its standard error goes to /dev/null, for a program that chatters.
  bool discard_errors = false;
  // Descriptors its standard output and error go to instead, for a test that
  // reads them its own way (pipes, a terminal, /dev/null); -1: unchanged.
  int output_to = -1;
  int errors_to = -1;
};

// A process this test started. Unless it has been waited for, the object
// ends it with SIGKILL and reaps it when it goes, also when an assertion
// fails half-way. The child also gets SIGKILL should the test process die
// first.
class ChildProcess {
 public:
  // Runs the program at `path` (its argv[0] is the path; a path without "/"
  // is looked up in PATH) with `args`. Returns once the program is running,
  // so that the process table already shows it under its own name; throws
  // when it could not be started.
  static ChildProcess Start(const std::string& path, const std::vector<std::string>& args,
                            const ChildOptions& options);
  // The same with this process's environment, as the given user and group
  // when `user` is set.
  static ChildProcess Start(const std::string& path, const std::vector<std::string>& args,
                            std::optional<uid_t> user = std::nullopt);

  // A forked copy of this process that gives itself the command name `name`
  // (the kernel keeps 15 bytes of it) and waits to be signalled. Returns once
  // the name is set.
  static ChildProcess StartRenamed(const std::string& name);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The next line the child wrote to its standard output, without its "\n";
  // what is left when the output ends first. Waits for it. Needs
  // ChildOptions::read_output.
  std::string ReadLine();

  // Waits for the child to end and gives its wait status.
  int Wait();
  // The child's wait status if it has ended, without waiting.
  std::optional<int> TryWait();
  // Sends SIGKILL and gives the wait status: the child's own exit status if
  // it had ended before the signal.
  int Kill();

  // Ends the child with SIGTERM and gives its wait status. A child that had
  // already been sent SIGKILL reports SIGKILL instead, so this tells a child
  // left alone from one that was killed, without waiting on the clock.
  int EndWithSigterm();

 private:
  explicit ChildProcess(pid_t pid, int output = -1) : pid_(pid), output_(output) {}
  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the child's standard output, if kept
};

// A temporary directory that other users may read and run programs from, in
// which copies of sleep start under chosen file names.
class SleepCopies {
 public:
  SleepCopies();

  // Starts the copy of sleep named `name` (copied on first use) for an hour,
  // as `user` when that is set.
  ChildProcess Start(const std::string& name, std::optional<uid_t> user = std::nullopt);

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// Runs `body` in a forked process and gives that process's wait status;
// `body`'s return value is its exit code. Meant for steps that must run under
// another user or in a process group of their own. An exception in `body`
// gives exit code 125.
int RunInChild(const std::function<int()>& body);

// Gives up root in the calling process for `user` (group and supplementary
// groups too); false when that cannot be done.
bool BecomeUser(uid_t user);

// Whether the wait status is that of a process ended by signal `sig`.
bool KilledBy(int status, int sig);

// "exited with 3", "killed by signal 9 (Killed)": for failure messages.
std::string DescribeWaitStatus(int status);

// Copies the file at `from` to `to` with mode 0755.
void CopyExecutable(const std::string& from, const std::string& to);

// A short token no other test process produces: it holds this process's id
// and a counter, in lower-case letters and digits, at most 11 bytes.
std::string UniqueToken();

}  // namespace testing_support
