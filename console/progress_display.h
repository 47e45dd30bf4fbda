#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace console {

// Standard output of the command-line runs: lines, and on a terminal the two
// progress bars of the update window (the current file, the whole pass)
// below them, redrawn in place.
//
// On a terminal the bars stay on the last two lines: a new line is written
// where they stood and they are drawn again beneath it. They are redrawn at
// most ten times a second, however often the figures change; between two
// drawings a change only marks them as due. Elsewhere (a pipe, a file) the
// output is plain lines without any control sequence, and the bars are not
// shown.
class ProgressDisplay {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  // A file bar's maximum when the length of the transfer is not known.
  static constexpr int kUnknownMaximum = -1;

  // `out` takes the lines and the bars, `errors` the error lines. Bars are
  // drawn only when `bars` is set, which the caller does for a terminal.
  ProgressDisplay(platform::TerminalOutput out, platform::TerminalOutput errors, bool bars,
                  Clock clock = std::chrono::steady_clock::now);

  void Line(std::string_view text);
  void ErrorLine(std::string_view text);

  void SetFileBar(int position, int maximum);
  void SetPassBar(int position, int maximum);

  // Draws the bars when they are due and the last drawing is at least
  // kRedrawInterval ago.
  void Refresh();
  // Takes the bars off the screen; the lines stay.
  void Finish();

 private:
  struct Bar {
    int position = 0;
    int maximum = 0;
  };

  // The part of `whole` that the bar has covered.
  static int Share(const Bar& bar, int whole);
  // Writes a line of its own to `to`, where the bars stood.
  void Print(platform::TerminalOutput to, std::string_view text);
  void Draw();
  void Erase();
  std::string BarLine(std::string_view label, const Bar& bar, int width) const;
  int Columns() const;

  platform::TerminalOutput out_;
  platform::TerminalOutput errors_;
  bool bars_;
  Clock clock_;
  Bar file_;
  Bar pass_;
  bool used_ = false;   // a bar has been set: from then on they are shown
  bool due_ = false;    // the screen does not show the bars as they stand
  bool shown_ = false;  // the bars are on the screen, the cursor at their end
  bool drawn_once_ = false;
  std::chrono::steady_clock::time_point last_drawn_{};
  unsigned busy_step_ = 0;  // moves the block of a bar without a known length
};

// Writes all of `text` to `to`. What cannot be written, because the reader
// went away, is dropped: the output only reports on the work.
void WriteAll(platform::TerminalOutput to, std::string_view text);

}  // namespace console
