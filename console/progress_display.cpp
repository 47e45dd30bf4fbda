#include "console/progress_display.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace console {
namespace {

// The labels of the window's two bars.
constexpr std::string_view kFileLabel = "当前下载进度：";
constexpr std::string_view kPassLabel = "总体下载进度：";
// Seven wide characters each.
constexpr int kLabelColumns = 14;

constexpr int kBusyBlock = 3;

}  // namespace

void WriteAll(platform::TerminalOutput to, std::string_view text) {
  // What the reader no longer takes is dropped.
  (void)to.Write(text);
}

int ProgressDisplay::Share(const Bar& bar, int whole) {
  if (bar.maximum <= 0) return 0;
  const std::int64_t done = std::clamp(bar.position, 0, bar.maximum);
  return static_cast<int>(done * whole / bar.maximum);
}

ProgressDisplay::ProgressDisplay(platform::TerminalOutput out, platform::TerminalOutput errors,
                                 bool bars, Clock clock)
    : out_(out), errors_(errors), bars_(bars), clock_(std::move(clock)) {}

void ProgressDisplay::Line(std::string_view text) { Print(out_, text); }

// Standard error may be the same terminal: the bars make room for it too.
void ProgressDisplay::ErrorLine(std::string_view text) { Print(errors_, text); }

void ProgressDisplay::Print(platform::TerminalOutput to, std::string_view text) {
  Erase();
  std::string line(text);
  line += '\n';
  WriteAll(to, line);
  Refresh();
}

void ProgressDisplay::SetFileBar(int position, int maximum) {
  if (used_ && file_.position == position && file_.maximum == maximum) return;
  file_ = {position, maximum};
  used_ = due_ = true;
}

void ProgressDisplay::SetPassBar(int position, int maximum) {
  if (used_ && pass_.position == position && pass_.maximum == maximum) return;
  pass_ = {position, maximum};
  used_ = due_ = true;
}

void ProgressDisplay::Refresh() {
  if (!bars_ || !used_) return;
  // A bar without a known length moves on at every drawing.
  if (!due_ && file_.maximum != kUnknownMaximum) return;
  const auto now = clock_();
  if (drawn_once_ && now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  drawn_once_ = true;
  Draw();
}

void ProgressDisplay::Finish() { Erase(); }

void ProgressDisplay::Draw() {
  const int width = std::clamp(Columns() - kLabelColumns - 16, 10, 40);
  // Back to the start of the first bar line, clearing from there down.
  if (shown_) (void)out_.TakeBackLine();
  std::string text;

  const std::string file_figure =
      file_.maximum == kUnknownMaximum ? "" : std::to_string(Share(file_, 100)) + "%";
  text += BarLine(kFileLabel, file_, width) + file_figure + "\n";
  text += BarLine(kPassLabel, pass_, width) + std::to_string(pass_.position) + "/" +
          std::to_string(pass_.maximum);
  WriteAll(out_, text);
  shown_ = true;
  due_ = false;
  ++busy_step_;
}

void ProgressDisplay::Erase() {
  if (!shown_) return;
  (void)out_.TakeBackLine();
  shown_ = false;
  due_ = true;
}

std::string ProgressDisplay::BarLine(std::string_view label, const Bar& bar, int width) const {
  std::string line(label);
  line += " [";
  if (bar.maximum == kUnknownMaximum) {
    const int at = static_cast<int>(busy_step_ % static_cast<unsigned>(width - kBusyBlock + 1));
    line.append(static_cast<std::size_t>(at), '.');
    line.append(kBusyBlock, '#');
    line.append(static_cast<std::size_t>(width - at - kBusyBlock), '.');
  } else {
    const int filled = Share(bar, width);
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '.');
  }
  line += "] ";
  return line;
}

int ProgressDisplay::Columns() const {
  const int columns = out_.Columns();
  return columns > 0 ? columns : 80;
}

}  // namespace console
