#include "console/terminal_window.h"

#include <cstdint>
#include <stdexcept>

#include "platform/terminal.h"
#include "update/printable_text.h"
#include "update/window_texts.h"

namespace console {
namespace {

// Text from a manifest, the system or a reason, as it may reach the terminal.
std::string Shown(std::string_view text) {
  return update::PrintableText(platform::TextFromSystem(text));
}

}  // namespace

TerminalWindow::TerminalWindow(Mode mode, ProgressDisplay& display)
    : mode_(mode), display_(display) {}

void TerminalWindow::SetStatusText(const std::string& text) {
  // The pass and the check around it both end on "ready": one line says it.
  if (mode_ == Mode::kApply && text != status_text_) display_.Line(text);
  status_text_ = text;
  ShowReasons();
}

// The reason a tool tip would show reaches the terminal as its own error line
// (ShowReasons), so there is nothing more to show for it.
void TerminalWindow::SetStatusToolTip(const std::string&) {}

void TerminalWindow::ShowReasons() {
  std::string pending = reasons_.str();
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string reason = Shown(pending.substr(start, end - start));
    // --apply has shown the status text among its lines already.
    display_.ErrorLine(mode_ == Mode::kCheck ? status_text_ + " " + reason : reason);
  }
  reasons_.str(pending.substr(start));
  reasons_.seekp(0, std::ios_base::end);
}

// No buttons: nothing can be pressed while the engine runs.
void TerminalWindow::SetButton1Enabled(bool) {}
void TerminalWindow::SetButton2Enabled(bool) {}

void TerminalWindow::ClearRows() { rows_.clear(); }

void TerminalWindow::AppendRow(const update::UpdateRow& row) { rows_.push_back(row); }

int TerminalWindow::RowCount() const { return static_cast<int>(rows_.size()); }

update::UpdateRow TerminalWindow::ReadRow(int index) const {
  CheckIndex(index);
  return rows_[static_cast<std::size_t>(index)];
}

void TerminalWindow::SetRowText(int index, update::UpdateRow::Text text, const std::string& value) {
  CheckIndex(index);
  update::UpdateRow& row = rows_[static_cast<std::size_t>(index)];
  row.texts[text] = value;
  if (mode_ == Mode::kApply && text == update::UpdateRow::kStatus) {
    fetched_row_ = index;
    display_.Line(value + "\t" + Shown(row.caption));
  }
}

std::function<void(std::int64_t)> TerminalWindow::ResumedHandler() {
  return [this](std::int64_t from) {
    if (fetched_row_ < 0 || fetched_row_ >= RowCount()) return;
    const update::UpdateRow& row = rows_[static_cast<std::size_t>(fetched_row_)];
    display_.Line(row.texts[update::UpdateRow::kStatus] + "\t" + Shown(row.caption) +
                  "\tresumed at " + std::to_string(from));
  };
}

platform::HttpWorkHandlers TerminalWindow::WorkHandlers() {
  return {
      .begin =
          [this](std::int32_t maximum) {
            bar1_max_ = maximum == platform::HttpWorkHandlers::kUnknownLength
                            ? ProgressDisplay::kUnknownMaximum
                            : maximum;
            bar1_position_ = 0;
            display_.SetFileBar(bar1_position_, bar1_max_);
          },
      .work =
          [this](std::int32_t count) {
            bar1_position_ = count;
            display_.SetFileBar(bar1_position_, bar1_max_);
            ProcessMessages();
          },
      .end =
          [this] {
            bar1_position_ = 0;
            display_.SetFileBar(bar1_position_, bar1_max_);
          },
  };
}

void TerminalWindow::SetProgressBar2Max(int maximum) {
  bar2_max_ = maximum;
  display_.SetPassBar(bar2_position_, bar2_max_);
}

void TerminalWindow::SetProgressBar2Position(int position) {
  bar2_position_ = position;
  display_.SetPassBar(bar2_position_, bar2_max_);
}

int TerminalWindow::ProgressBar2Position() const { return bar2_position_; }

void TerminalWindow::ProcessMessages() { display_.Refresh(); }

void TerminalWindow::ShowInformation(const std::string& text, const std::string&) {
  if (mode_ == Mode::kApply) display_.Line(text);
}

void TerminalWindow::ClickButton2() {
  if (mode_ == Mode::kApply) {
    if (pass_) pass_();
    return;
  }
  for (const update::UpdateRow& row : rows_) {
    display_.Line(Shown(row.caption) + "\t" + Shown(row.texts[update::UpdateRow::kSize]) + "\t" +
                  Shown(row.texts[update::UpdateRow::kDate]));
  }
}

// The program ends when the engine returns.
void TerminalWindow::Close() {}

void TerminalWindow::CheckIndex(int index) const {
  if (index < 0 || index >= RowCount()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
}

}  // namespace console
