/*
 * Exercises ScopedFd's ownership of the descriptors of a pipe. It covers closing on destruction,
 * move construction and assignment, Release and Reset, and the result Close returns. IsOpen probes
 * a number with fcntl, so a test can look at a descriptor after its owner is gone. One test sets
 * errno before each closing path and checks that errno is unchanged after both a close that
 * succeeds and one that fails.
 */
#include "platform/scoped_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <functional>
#include <utility>

#include "tests/support/pipe.h"

namespace {

using platform::ScopedFd;
using testing_support::Pipe;

// F_GETFD fails with -1 on a number that no open descriptor has, so this is true only while the
// number is open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A number at the process's descriptor limit, which no open descriptor has:
// closing it fails with EBADF.
int NotADescriptor() { return static_cast<int>(sysconf(_SC_OPEN_MAX)); }

TEST(ScopedFd, ClosesWhatItHoldsWhenItGoesAndNothingElse) {
  Pipe pipe;
  // The number is read before the move, because afterwards read_end no longer holds it.
  const int raw = pipe.read_end.get();
  { ScopedFd owner(std::move(pipe.read_end)); }
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_FALSE(pipe.read_end.valid()) << "the moved-from object holds nothing";
  EXPECT_TRUE(IsOpen(pipe.write_end.get()));
  { ScopedFd none; }
  { ScopedFd negative(-1); }
  // Destroying an empty owner and one given -1 must close nothing, so the write end is still open.
  EXPECT_TRUE(IsOpen(pipe.write_end.get()));
}

TEST(ScopedFd, MoveAssignmentClosesTheDescriptorItReplaces) {
  Pipe first;
  Pipe second;
  const int replaced = first.read_end.get();
  const int taken = second.read_end.get();
  first.read_end = std::move(second.read_end);
  EXPECT_FALSE(IsOpen(replaced));
  EXPECT_EQ(first.read_end.get(), taken);
  EXPECT_TRUE(IsOpen(taken));
  EXPECT_FALSE(second.read_end.valid());

  // The self-move goes through a reference so that the same object stands on both sides of the
  // assignment.
  ScopedFd& same = first.read_end;
  first.read_end = std::move(same);
  EXPECT_EQ(first.read_end.get(), taken) << "moving onto itself keeps the descriptor";
  EXPECT_TRUE(IsOpen(taken));
}

TEST(ScopedFd, ReleaseAndResetToTheSameNumberLeaveTheDescriptorOpen) {
  Pipe pipe;
  const int raw = pipe.read_end.get();
  // Resetting to the number already held must not close it and then keep a dead number.
  pipe.read_end.Reset(raw);
  EXPECT_TRUE(IsOpen(raw));
  EXPECT_EQ(pipe.read_end.get(), raw);

  const int released = pipe.read_end.Release();
  EXPECT_EQ(released, raw);
  EXPECT_FALSE(pipe.read_end.valid());
  // Release emptied the owner, so this Reset closes nothing.
  pipe.read_end.Reset();
  EXPECT_TRUE(IsOpen(raw));
  // After Release the test owns the number and must close it itself.
  EXPECT_EQ(close(released), 0);
}

// The destructor, Reset and move assignment close without touching errno,
// whether the close succeeds or fails.
TEST(ScopedFd, KeepsErrnoAcrossItsClose) {
  const struct {
    const char* what;
    std::function<void(int fd)> close_it;
  } cases[] = {
      {"destructor", [](int fd) { ScopedFd owner(fd); }},
      {"Reset", [](int fd) { ScopedFd(fd).Reset(); }},
      {"move assignment",
       [](int fd) {
         ScopedFd owner(fd);
         owner = ScopedFd();
       }},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    // Released from the pipe so that the case's ScopedFd is its only owner; ENOSPC is a value this
    // close would not set, so any change shows through.
    const int open_fd = pipe.read_end.Release();
    errno = ENOSPC;
    c.close_it(open_fd);
    EXPECT_EQ(errno, ENOSPC) << c.what << " of an open descriptor";
    EXPECT_FALSE(IsOpen(open_fd)) << c.what;

    errno = ENOSPC;
    // The limit number is never open, so close fails with EBADF inside the owner.
    c.close_it(NotADescriptor());
    EXPECT_EQ(errno, ENOSPC) << c.what << " where close fails";
  }
}

TEST(ScopedFd, CloseReportsWhetherTheCloseSucceeded) {
  Pipe pipe;
  const int raw = pipe.read_end.get();
  EXPECT_TRUE(pipe.read_end.Close());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_FALSE(pipe.read_end.valid());
  EXPECT_TRUE(pipe.read_end.Close()) << "nothing held, nothing to fail";

  // Close differs from the paths above: it leaves errno as close set it, so the cause of a failure
  // can be read.
  ScopedFd bad(NotADescriptor());
  errno = 0;
  EXPECT_FALSE(bad.Close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(bad.valid()) << "a failed close gives the descriptor up too";
}

}  // namespace
