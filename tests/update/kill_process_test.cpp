#include "update/kill_process.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "tests/support/child_process.h"
#include "update/built_in_names.h"

namespace {

using testing_support::ChildProcess;
using testing_support::DescribeWaitStatus;
using testing_support::KilledBy;
using testing_support::kNobody;
using testing_support::kOtherUser;
using testing_support::UniqueToken;

// The tokens and names written here are plain ASCII, which the "C" locale
// of a test program capitalises.
std::string Capitals(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "%" stands for the row's unique token, "#" for the token in capitals.
std::string Expand(const std::string& pattern, const std::string& token) {
  std::string out;
  for (char c : pattern) {
    if (c == '%') {
      out += token;
    } else if (c == '#') {
      out += Capitals(token);
    } else {
      out += c;
    }
  }
  return out;
}

// Every test process carries a unique token in its name, so KillProcess can
// only ever reach processes that the test started itself.
class KillProcessTest : public ::testing::Test {
 protected:
  // A copy of sleep under the file name `name`, started.
  ChildProcess StartAs(const std::string& name, std::optional<uid_t> user = std::nullopt) {
    return sleeps_.Start(name, user);
  }

  // KillProcess returns once what it ended is gone: the child has ended by
  // `signal` (sleep ends on the request to close, SIGTERM).
  static void ExpectEnded(ChildProcess& child, const std::string& what, int signal = SIGTERM) {
    const std::optional<int> status = child.TryWait();
    ASSERT_TRUE(status.has_value()) << what << ": still running";
    EXPECT_TRUE(KilledBy(*status, signal)) << what << ": " << DescribeWaitStatus(*status);
  }

  static void ExpectLeftAlone(ChildProcess& child, const std::string& what) {
    const std::optional<int> status = child.TryWait();
    EXPECT_FALSE(status.has_value()) << what << ": " << DescribeWaitStatus(status.value_or(0));
  }

  testing_support::SleepCopies sleeps_;
};

TEST_F(KillProcessTest, EndsProcessesWhoseImageNameMatches) {
  const struct {
    const char* what;
    const char* file_name;   // the running executable's file name
    const char* image_name;  // what KillProcess is asked to end
    bool ended;
  } cases[] = {
      {"same name in small letters", "%.dll", "%.dll", true},
      {"running name in capitals", "#.DLL", "%.dll", true},
      {"asked for in capitals", "%.dll", "#.DLL", true},
      {"mixed case on both sides", "%.DlL", "#.dLl", true},
      {"last part after backslashes", "C:\\apps\\%.dll", "%.dll", true},
      {"last part after a colon", "D:%.dll", "%.dll", true},
      {"whole text containing a backslash", "apps\\%.dll", "APPS\\#.DLL", true},
      {"whole text, other folder", "apps\\%.dll", "other\\%.dll", false},
      {"slash does not separate", "a/%", "%", false},
      {"further extension", "%.dll.bak", "%.dll", false},
      {"name cut short", "%.dl", "%.dll", false},
      {"prefix before the name", "x%.dll", "%.dll", false},
      {"name only contained", "x%.dllx", "%.dll", false},
      {"capitals fold only a-z", "%\xE9.dll", "%\xC9.dll", false},
      {"bytes above 0x7F as they are", "%\xE9.dll", "#\xE9.DLL", true},
      {"a \\ that is the second byte of a double-byte character does not separate", "%\x81\\%.dll",
       "%.dll", false},
      {"whole text with a \\ second byte", "%\x81\\%.dll", "#\x81\\#.DLL", true},
      {"a \\ after a double-byte character separates", "%\x81\x40\\%.dll", "%.dll", true},
      {"a letter that is a second byte does not fold",
       "%\x81"
       "a.dll",
       "%\x81"
       "A.dll",
       false},
      {"a letter after a double-byte character folds",
       "%\x81\x40"
       "a.dll",
       "#\x81\x40"
       "A.DLL",
       true},
      {"long name through the executable", "%-a-name-longer-than-fifteen-bytes.dll",
       "#-A-NAME-LONGER-THAN-FIFTEEN-BYTES.DLL", true},
      {"only the kernel's 15-byte cut of a long name", "%-a-name-longer-than-fifteen-bytes.dll",
       "%-a-name-longer-than-fifteen-bytes.dll*15", false},
  };
  for (const auto& c : cases) {
    const std::string token = UniqueToken();
    const std::string file_name = Expand(c.file_name, token);
    std::string image_name = Expand(c.image_name, token);
    // "*15": the first 15 bytes only, as the kernel keeps them.
    if (image_name.ends_with("*15")) image_name.resize(15);

    std::optional<ChildProcess> child;
    if (file_name.find('/') != std::string::npos) {
      // No file name holds "/"; a process can still call itself so.
      ASSERT_LE(file_name.size(), 15u) << c.what;
      child.emplace(ChildProcess::StartRenamed(file_name));
    } else {
      child.emplace(StartAs(file_name));
    }

    EXPECT_EQ(update::KillProcess(image_name), c.ended ? 1 : 0) << c.what;
    if (c.ended) {
      ExpectEnded(*child, c.what);
    } else {
      ExpectLeftAlone(*child, c.what);
    }
  }
}

TEST_F(KillProcessTest, EndsEveryMatchingProcess) {
  const std::string name = UniqueToken() + ".dll";
  ChildProcess first = StartAs(name);
  ChildProcess second = StartAs(Capitals(name));
  ChildProcess third = StartAs(name);
  EXPECT_EQ(update::KillProcess(name), 1);
  ExpectEnded(first, "first");
  ExpectEnded(second, "second, in capitals");
  ExpectEnded(third, "third");
}

TEST_F(KillProcessTest, LeavesALongNameThatOnlySharesTheFirst15Bytes) {
  const std::string prefix = UniqueToken() + "-shared-beginning-";
  ASSERT_GT(prefix.size(), 15u);
  ChildProcess wanted = StartAs(prefix + "wanted.dll");
  ChildProcess other = StartAs(prefix + "other.dll");
  EXPECT_EQ(update::KillProcess(prefix + "wanted.dll"), 1);
  ExpectEnded(wanted, "the named one");
  ExpectLeftAlone(other, "the one sharing its beginning");
}

TEST_F(KillProcessTest, AnswersZeroWhenNothingMatches) {
  const std::string token = UniqueToken();
  ChildProcess bystander = StartAs(token + ".exe");
  EXPECT_EQ(update::KillProcess(token + ".dll"), 0);
  EXPECT_EQ(update::KillProcess(UniqueToken() + ".dll"), 0);
  ExpectLeftAlone(bystander, "the process of another name");
}

// Runs KillProcess in a process that has given up root for kOtherUser and
// gives its result, or -1 when the helper did not report one.
int KillProcessAsOtherUser(const std::string& image_name) {
  const int status = testing_support::RunInChild([&] {
    if (!testing_support::BecomeUser(kOtherUser)) return 3;
    return update::KillProcess(image_name);
  });
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 3 ? -1 : WEXITSTATUS(status);
}

TEST_F(KillProcessTest, PassesOverAProcessItCannotSignal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
  const std::string name = UniqueToken() + ".dll";
  ChildProcess guarded = StartAs(name, kNobody);
  EXPECT_EQ(KillProcessAsOtherUser(name), 0);
  ExpectLeftAlone(guarded, "another user's process");
}

TEST_F(KillProcessTest, GoesOnPastAFailureAndGivesTheLastAttemptsResult) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
  // Processes started later usually come later in the walk, so the two
  // orders usually put the failed and the successful attempt last in turn.
  const struct {
    const char* what;
    bool guarded_first;
  } cases[] = {{"other user's process started first", true},
               {"other user's process started second", false}};
  for (const auto& c : cases) {
    const std::string name = UniqueToken() + ".dll";
    std::optional<ChildProcess> guarded;
    std::optional<ChildProcess> own;
    if (c.guarded_first) guarded.emplace(StartAs(name, kNobody));
    own.emplace(StartAs(name, kOtherUser));
    if (!c.guarded_first) guarded.emplace(StartAs(name, kNobody));

    // The result is that of whichever of the two the walk meets later.
    const auto entries = platform::ListProcesses();
    const auto position = [&](pid_t pid) {
      return std::find_if(entries.begin(), entries.end(),
                          [pid](const platform::ProcessEntry& e) { return e.pid == pid; }) -
             entries.begin();
    };
    const int expected = position(own->pid()) > position(guarded->pid()) ? 1 : 0;

    EXPECT_EQ(KillProcessAsOtherUser(name), expected) << c.what;
    ExpectEnded(*own, std::string(c.what) + ": the helper's own process");
    ExpectLeftAlone(*guarded, std::string(c.what) + ": another user's process");
  }
}

// The application is asked to close and given the time to save its work;
// what still runs once that is over is ended, and KillProcess returns only
// once every process is gone. The times are the test's own.
TEST_F(KillProcessTest, AsksTheApplicationToCloseThenEndsWhatStillRuns) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    std::vector<std::string> args;  // the stand-in's; "%" is its save file
    milliseconds to_close;
    bool saves;
  } cases[] = {
      {"saves, taking a moment, when asked", {"save", "%", "300"}, milliseconds{10'000}, true},
      {"takes no notice of the request", {"ignore"}, milliseconds{200}, false},
      {"takes longer to save than it is given", {"save", "%", "30000"}, milliseconds{200}, false},
  };
  for (const auto& c : cases) {
    const testing_support::TempDir dir;
    const std::string name = UniqueToken() + ".dll";
    const std::string saved = dir.File("ledger.dat");
    testing_support::CopyExecutable(CLOSING_APPLICATION_PATH, dir.File(name));
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("%"), saved);
    testing_support::ChildOptions options;
    options.read_output = true;
    ChildProcess application = ChildProcess::Start(dir.File(name), args, options);
    ASSERT_EQ(application.ReadLine(), "ready") << c.what;

    EXPECT_EQ(update::KillProcess(name, {c.to_close, milliseconds{10'000}}), 1) << c.what;

    const std::optional<int> status = application.TryWait();
    ASSERT_TRUE(status.has_value()) << c.what << ": still running";
    if (c.saves) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << c.what << ": " << DescribeWaitStatus(*status);
      EXPECT_EQ(testing_support::ReadFileBytes(saved), "saved") << c.what;
    } else {
      EXPECT_TRUE(KilledBy(*status, SIGKILL)) << c.what << ": " << DescribeWaitStatus(*status);
      EXPECT_FALSE(std::filesystem::exists(saved)) << c.what;
    }
  }
}

// Runs `body` as the first process of a PID namespace of its own, with that
// namespace's /proc mounted over /proc in a mount namespace of its own: the
// process table there holds only the processes `body` starts. Gives body's
// exit code, kNoNamespace when the system refuses either namespace (as in a
// container), -1 when the process did not end normally.
constexpr int kNoNamespace = 120;
int RunInOwnPidNamespace(const std::function<int()>& body) {
  const int status = testing_support::RunInChild([&] {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return kNoNamespace;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoNamespace;
    // Only the next child enters the new PID namespace, as its process 1;
    // it cannot see this process, so it is tied to it by the signal alone.
    const pid_t first = fork();
    if (first < 0) return kNoNamespace;
    if (first == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        _exit(kNoNamespace);
      }
      int code = 125;
      try {
        code = body();
      } catch (...) {
      }
      _exit(code);
    }
    int first_status = 0;
    if (waitpid(first, &first_status, 0) != first || !WIFEXITED(first_status)) return 125;
    return WEXITSTATUS(first_status);
  });
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The name the program is built with ends its process. Only inside a PID
// namespace of the test's own: on the machine at large another process of
// that name (the application, another job's test) could be reached.
TEST_F(KillProcessTest, EndsTheApplicationByItsBuiltInName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace of its own";
  const std::string name = update::kApplicationImageName;
  const int code = RunInOwnPidNamespace([&] {
    ChildProcess application = StartAs(name);
    if (update::KillProcess(name) != 1) return 1;
    // Asked to close, sleep ends at once.
    const std::optional<int> status = application.TryWait();
    return status && KilledBy(*status, SIGTERM) ? 0 : 2;
  });
  if (code == kNoNamespace) {
    GTEST_SKIP() << "the system gives this test no PID and mount namespace of its own";
  }
  EXPECT_EQ(code, 0) << "1: KillProcess gave no success, 2: " << name << " was not ended";
}

}  // namespace
