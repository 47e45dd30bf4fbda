#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "platform/process_table.h"
#include "tests/support/windows_files.h"

namespace {

using testing_support::ChildProcess;
using testing_support::CopyHolderProgram;
using testing_support::WideTempDir;

// The application as the updater meets it: a program named kelvane.dll,
// listed by Toolhelp under its bare name, held by its number and ended.
TEST(ProcessTableWin, ListsAndEndsAProgramNamedKelvaneDll) {
  WideTempDir dir;
  const std::wstring program = dir.File(L"kelvane.dll");
  CopyHolderProgram(program);
  ChildProcess application(program, L"");

  const auto entries = platform::ListProcesses();
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
    return entry.pid == static_cast<platform::ProcessId>(application.id());
  });
  ASSERT_NE(found, entries.end()) << "the child is not in the table";
  EXPECT_EQ(found->executable, "kelvane.dll");

  std::optional<platform::HeldProcess> held = platform::HeldProcess::Open(application.id());
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(held->AskToClose()) << "the stand-in has no window to ask";
  EXPECT_FALSE(held->WaitForEnd(std::chrono::milliseconds{0}));
  ASSERT_TRUE(held->Terminate());
  ASSERT_TRUE(held->WaitForEnd(std::chrono::milliseconds{10'000}));
  ASSERT_EQ(WaitForSingleObject(application.handle(), 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(application.handle(), &code));
  EXPECT_EQ(code, 1u);
}

TEST(ProcessTableWin, ListsThisProcess) {
  const auto entries = platform::ListProcesses();
  const auto self = static_cast<platform::ProcessId>(GetCurrentProcessId());
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [&](const auto& entry) { return entry.pid == self; }));
}

TEST(ProcessTableWin, RefusesNumbersOfNoSingleProcess) {
  const struct {
    platform::ProcessId pid;
    const char* why;
  } cases[] = {
      {0, "the idle process"},
      {-1, "negative"},
      {platform::ProcessId{std::numeric_limits<DWORD>::max()} + 1 +
           static_cast<platform::ProcessId>(GetCurrentProcessId()),
       "beyond a DWORD, would be cut to this process's number"},
  };
  for (const auto& c : cases) EXPECT_FALSE(platform::HeldProcess::Open(c.pid)) << c.why;
}

}  // namespace
