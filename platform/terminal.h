#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// One output of the command-line runs: the program's standard output or
// error, or an open file. Text goes in as UTF-8. On a terminal (a POSIX
// terminal, a Windows console) it is shown as text whatever the terminal's
// character set; anywhere else (a pipe, a file) the bytes go as they are.
// Owns nothing: the stream or the file stays open as long as it is used.
class TerminalOutput {
 public:
  static TerminalOutput StandardOutput() noexcept;
  static TerminalOutput StandardError() noexcept;
  // The C runtime's descriptor fd, for an output the caller opened.
  static TerminalOutput OfDescriptor(int fd) noexcept;

  // Whether a person reads it: a terminal or a console.
  bool IsTerminal() const noexcept;
  // How many characters a line of the terminal holds; 0 when it is no
  // terminal or does not say.
  int Columns() const noexcept;

  // Writes all of text. False when the output takes no more (its reader went
  // away, the disk is full): nothing is retried.
  bool Write(std::string_view text) const noexcept;

  // Takes back the line above the cursor and the one it stands on: the
  // cursor goes to the start of the line above, and that line and all below
  // it are cleared. On a console through its own calls; elsewhere as the
  // control sequence "\r\x1b[1A\x1b[J", which a POSIX terminal obeys.
  bool TakeBackLine() const noexcept;

 private:
  explicit TerminalOutput(std::intptr_t native) noexcept : native_(native) {}

  std::intptr_t native_;  // a POSIX descriptor, or a Windows handle
};

// Text from outside the program (a manifest's names, sizes and dates, a
// reason that names a file or a path) as UTF-8 for the terminal. Such names
// are bytes in the system's code page. On POSIX systems that is UTF-8, and
// the bytes are taken as they are. On Windows (code page 936 for the users)
// bytes that are valid UTF-8 stay as they are, as the update window reads
// them, and others are read in the ANSI code page; bytes that are no text in
// either stay as they are (update::PrintableText shows them as escapes).
std::string TextFromSystem(std::string_view bytes);

// A reader that goes away must not end the program: writes to it fail
// instead. POSIX ends a process that writes to a pipe nobody reads
// (SIGPIPE), so it is ignored there; Windows fails such a write by itself.
void KeepRunningWhenReadersLeave() noexcept;

}  // namespace platform
