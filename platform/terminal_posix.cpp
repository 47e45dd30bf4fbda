/*
 * Gives TerminalOutput its POSIX form: the native value is the descriptor itself, writes pass
 * bytes through unchanged, and text from the system counts as UTF-8 already.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "platform/descriptor_io.h"

namespace platform {
namespace {

constexpr std::string_view kTakeBackLine = "\r\x1b[1A\x1b[J";

}  // namespace

TerminalOutput TerminalOutput::StandardOutput() noexcept { return TerminalOutput(STDOUT_FILENO); }

TerminalOutput TerminalOutput::StandardError() noexcept { return TerminalOutput(STDERR_FILENO); }

TerminalOutput TerminalOutput::OfDescriptor(int fd) noexcept { return TerminalOutput(fd); }

// isatty returns 1 only for a terminal, and 0 for a pipe, a file or a bad descriptor.
bool TerminalOutput::IsTerminal() const noexcept { return isatty(static_cast<int>(native_)) == 1; }

int TerminalOutput::Columns() const noexcept {
  winsize size{};
  // The ioctl fails on anything but a terminal, giving 0; a terminal that reports no width also
  // yields 0.
  if (ioctl(static_cast<int>(native_), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool TerminalOutput::Write(std::string_view text) const noexcept {
  return WriteAll(static_cast<int>(native_), text);
}

bool TerminalOutput::TakeBackLine() const noexcept { return Write(kTakeBackLine); }

std::string TextFromSystem(std::string_view bytes) { return std::string(bytes); }

// Ignoring SIGPIPE is process-wide: a write to a pipe without readers then fails with EPIPE
// instead of ending the program.
void KeepRunningWhenReadersLeave() noexcept { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
