// Waiting out a file that another program holds for a moment, with the waits
// taken as values: which answers of the system are waited out, how long
// between attempts, and what is left when the file stays held.

#include "platform/held_file_win.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Waits = std::vector<DWORD>;

constexpr DWORD kSucceeds = ERROR_SUCCESS;

TEST(HeldFileWin, WaitsOutTheAnswersOfAHeldFileOnly) {
  const Waits all(platform::kHeldFileWaits.begin(), platform::kHeldFileWaits.end());
  const struct {
    const char* what;
    std::vector<DWORD> answers;  // of the attempts in turn; the last repeats
    Waits waits;
    bool succeeds;
    DWORD last_error;  // when it does not
  } cases[] = {
      {"free at once", {kSucceeds}, {}, true, 0},
      {"a sharing violation, then free", {ERROR_SHARING_VIOLATION, kSucceeds}, {25}, true, 0},
      {"a lock violation twice, then free",
       {ERROR_LOCK_VIOLATION, ERROR_LOCK_VIOLATION, kSucceeds},
       {25, 50},
       true,
       0},
      {"access denied three times, then free",
       {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, kSucceeds},
       {25, 50, 100},
       true,
       0},
      {"free at the last attempt",
       {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
        ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
        ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, kSucceeds},
       all,
       true,
       0},
      {"held throughout", {ERROR_SHARING_VIOLATION}, all, false, ERROR_SHARING_VIOLATION},
      {"no such file: no wait", {ERROR_FILE_NOT_FOUND}, {}, false, ERROR_FILE_NOT_FOUND},
      {"read-only: no wait", {ERROR_FILE_READ_ONLY}, {}, false, ERROR_FILE_READ_ONLY},
      {"held, then gone",
       {ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND},
       {25},
       false,
       ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    std::size_t attempts = 0;
    Waits waits;
    const bool succeeded = platform::RetryWhileHeld(
        [&] {
          const DWORD answer = c.answers[std::min(attempts++, c.answers.size() - 1)];
          SetLastError(answer);
          return answer == kSucceeds;
        },
        [&](DWORD ms) { waits.push_back(ms); });
    EXPECT_EQ(succeeded, c.succeeds) << c.what;
    if (!c.succeeds) {
      EXPECT_EQ(GetLastError(), c.last_error) << c.what;
    }
    EXPECT_EQ(waits, c.waits) << c.what;
    EXPECT_EQ(attempts, waits.size() + 1) << c.what;
  }
  // About two seconds in all before a held file fails.
  const DWORD total = std::accumulate(all.begin(), all.end(), DWORD{0});
  EXPECT_GE(total, 1500u);
  EXPECT_LE(total, 2500u);
}

TEST(HeldFileWin, AHeldFileIsNamedSoInTheMessage) {
  const struct {
    DWORD error;
    bool held;
  } cases[] = {{ERROR_SHARING_VIOLATION, true},
               {ERROR_LOCK_VIOLATION, true},
               {ERROR_ACCESS_DENIED, true},
               {ERROR_FILE_NOT_FOUND, false},
               {ERROR_FILE_READ_ONLY, false}};
  for (const auto& c : cases) {
    try {
      platform::ThrowFileError(c.error, "C:/app/kelvane.dll");
    } catch (const std::system_error& error) {
      const std::string message = error.what();
      EXPECT_EQ(error.code().value(), static_cast<int>(c.error));
      EXPECT_EQ(message.rfind("C:/app/kelvane.dll", 0), 0u) << message;
      EXPECT_EQ(message.find("another program holds the file") != std::string::npos, c.held)
          << message;
    }
  }
}

}  // namespace
