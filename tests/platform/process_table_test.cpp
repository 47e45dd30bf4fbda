#include "platform/process_table.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::DescribeWaitStatus;
using testing_support::KilledBy;
using testing_support::kNobody;
using testing_support::kOtherUser;
using testing_support::UniqueToken;

constexpr char kSleep[] = "/bin/sleep";

std::optional<std::string> ListedName(pid_t pid) {
  for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
    if (entry.pid == pid) return entry.executable;
  }
  return std::nullopt;
}

class ProcessTableTest : public ::testing::Test {
 protected:
  // A copy of sleep under the file name `name`, started.
  ChildProcess StartAs(const std::string& name, std::optional<uid_t> user = std::nullopt) {
    return sleeps_.Start(name, user);
  }

  testing_support::SleepCopies sleeps_;
};

TEST_F(ProcessTableTest, ShowsAStartedProcessUnderItsFullFileName) {
  // The kernel keeps 15 bytes of a command name; longer names come from the
  // executable's file name.
  const struct {
    const char* what;
    std::string suffix;
    std::size_t length;  // the name is cut to this many bytes; 0: as built
  } cases[] = {
      {"short name", ".dll", 0},
      {"exactly 15 bytes", std::string(20, 'a'), 15},
      {"16 bytes", std::string(20, 'b'), 16},
      {"long name", "-" + std::string(60, 'c') + ".dll", 0},
      {"longest file name", std::string(300, 'd'), 255},
      {"backslash, colon and space", "C:\\Program Files\\app.dll", 0},
      {"bytes above 0x7F", "\xC9t\xE9.dll", 0},
      {"own name ends like a deleted file's", "-long-name (deleted)", 0},
  };
  for (const auto& c : cases) {
    std::string name = UniqueToken() + "-" + c.suffix;
    if (c.length != 0) name.resize(c.length);
    ChildProcess child = StartAs(name);
    EXPECT_EQ(ListedName(child.pid()), name) << c.what;
  }
}

TEST_F(ProcessTableTest, ShowsALongNameAfterTheExecutableWasRemoved) {
  const std::string name = UniqueToken() + "-removed-while-running.dll";
  ChildProcess child = StartAs(name);
  ASSERT_TRUE(std::filesystem::remove(sleeps_.dir().File(name)));
  EXPECT_EQ(ListedName(child.pid()), name);
}

TEST_F(ProcessTableTest, KeepsTheCommandNameWhenTheExecutableIsNamedOtherwise) {
  // Started through a link: the command name comes from the link, the
  // executable from its target, and their first 15 bytes differ.
  const std::string token = UniqueToken();
  const std::string target = token + "-target-of-the-link";
  const std::string link = token + "-started-through-a-link";
  testing_support::CopyExecutable(kSleep, sleeps_.dir().File(target));
  std::filesystem::create_symlink(sleeps_.dir().File(target), sleeps_.dir().File(link));
  ChildProcess linked = ChildProcess::Start(sleeps_.dir().File(link), {"3600"});
  EXPECT_EQ(ListedName(linked.pid()), link.substr(0, 15));

  // A process that renamed itself to 15 bytes keeps that name too: its
  // executable (this test program) does not begin with it.
  const std::string renamed = (UniqueToken() + "-renamed-self").substr(0, 15);
  ChildProcess self = ChildProcess::StartRenamed(renamed);
  EXPECT_EQ(ListedName(self.pid()), renamed);
}

TEST_F(ProcessTableTest, ListsEachProcessOnceWithAPositivePid) {
  ChildProcess child = StartAs(UniqueToken());
  const auto entries = platform::ListProcesses();
  int seen = 0;
  for (const auto& entry : entries) {
    EXPECT_GT(entry.pid, 0);
    if (entry.pid == child.pid()) ++seen;
    if (entry.pid == getpid()) ++seen;
  }
  EXPECT_EQ(seen, 2) << "the child and this test process, once each";
}

TEST_F(ProcessTableTest, LeavesOutAProcessThatHasEnded) {
  const std::string name = UniqueToken();
  ChildProcess child = StartAs(name);
  const pid_t pid = child.pid();
  ASSERT_TRUE(KilledBy(child.EndWithSigterm(), SIGTERM));
  const auto listed = ListedName(pid);
  // The pid may have been handed to a new process since; it is not ours.
  EXPECT_NE(listed.value_or(""), name);
}

// Through one hold the process is asked to close (SIGTERM) or ended
// (SIGKILL), and its end is waited for.
TEST_F(ProcessTableTest, AHeldProcessIsAskedToCloseOrEndedAndWaitedFor) {
  for (const bool ask : {true, false}) {
    ChildProcess child = StartAs(UniqueToken());
    std::optional<platform::HeldProcess> held = platform::HeldProcess::Open(child.pid());
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(held->WaitForEnd(std::chrono::milliseconds{0})) << "still running";
    EXPECT_TRUE(ask ? held->AskToClose() : held->Terminate());
    EXPECT_TRUE(held->WaitForEnd(std::chrono::milliseconds{30'000}));
    const std::optional<int> status = child.TryWait();
    ASSERT_TRUE(status.has_value()) << "WaitForEnd answered before the end";
    EXPECT_TRUE(KilledBy(*status, ask ? SIGTERM : SIGKILL)) << DescribeWaitStatus(*status);
  }
}

// A process that has ended is not held: its number may already be another's.
TEST_F(ProcessTableTest, AProcessThatHasEndedIsNotHeld) {
  ChildProcess child = StartAs(UniqueToken());
  const pid_t pid = child.pid();
  ASSERT_TRUE(KilledBy(child.EndWithSigterm(), SIGTERM));
  if (ListedName(pid)) GTEST_SKIP() << "the number went to another process already";
  EXPECT_FALSE(platform::HeldProcess::Open(pid).has_value());
}

TEST_F(ProcessTableTest, NoHoldOnPidsThatNameProcessGroups) {
  // kill() would take these as "my process group" and "that group" (-1, for
  // every process, is not tried: a wrong answer would reach far beyond the
  // test). Tried from a process alone in a new group, so a wrong signal can
  // hit only it.
  // A number beyond pid_t's range, cut to it, would be one of those.
  constexpr platform::ProcessId kBeyond = platform::ProcessId{1} << 32;
  const struct {
    const char* what;
    platform::ProcessId above;
    bool negative_own_group;
  } cases[] = {{"pid 0", 0, false},
               {"negative pid of the caller's group", 0, true},
               {"2^32, 0 when cut to pid_t", kBeyond, false},
               {"2^32 less the caller's pid, its group when cut", kBeyond, true}};
  for (const auto& c : cases) {
    const int status = testing_support::RunInChild([&] {
      if (setpgid(0, 0) != 0) return 3;
      const platform::ProcessId pid = c.above + (c.negative_own_group ? -getpid() : 0);
      return platform::HeldProcess::Open(pid).has_value() ? 1 : 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.what << ": " << DescribeWaitStatus(status);
  }
}

TEST_F(ProcessTableTest, AnotherUsersProcessIsNeitherAskedNorEnded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
  ChildProcess guarded = StartAs(UniqueToken(), kNobody);
  const pid_t pid = guarded.pid();
  const int status = testing_support::RunInChild([pid] {
    if (!testing_support::BecomeUser(kOtherUser)) return 3;
    std::optional<platform::HeldProcess> held = platform::HeldProcess::Open(pid);
    if (!held) return 4;
    return held->AskToClose() || held->Terminate() ? 1 : 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << DescribeWaitStatus(status);
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not change user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the process was asked or ended (1), or not held (4)";
  const int end = guarded.EndWithSigterm();
  EXPECT_TRUE(KilledBy(end, SIGTERM)) << DescribeWaitStatus(end);
}

}  // namespace
