/*
 * Stands in for the update window. Each setter stores the new value in a member and appends one
 * line describing it to log_, so a test can compare the whole sequence of operations. Rows are
 * kept in rows_ and addressed by index with at(). ProcessMessages and ClickButton2 hand control
 * back to the test, through on_messages and through update::RunPass on button2_context.
 */
#include "tests/update/fake_window.h"

#include "update/download_pass.h"

namespace testing_support {
namespace {

// Gives the column word used in the "row <index> <column> <value>" log lines; a value outside the
// four columns falls through to "?".
const char* TextName(update::UpdateRow::Text text) {
  switch (text) {
    case update::UpdateRow::kSize:
      return "size";
    case update::UpdateRow::kDate:
      return "date";
    case update::UpdateRow::kAddress:
      return "address";
    case update::UpdateRow::kStatus:
      return "status";
  }
  return "?";
}

}  // namespace

void FakeWindow::SetStatusText(const std::string& text) {
  status_text_ = text;
  log_.push_back("status " + text);
}

void FakeWindow::SetStatusToolTip(const std::string& text) {
  status_tool_tip_ = text;
  log_.push_back("tooltip " + text);
}

void FakeWindow::SetButton1Enabled(bool enabled) {
  button1_enabled_ = enabled;
  log_.push_back(enabled ? "button1 on" : "button1 off");
}

void FakeWindow::SetButton2Enabled(bool enabled) {
  button2_enabled_ = enabled;
  log_.push_back(enabled ? "button2 on" : "button2 off");
}

void FakeWindow::ClearRows() {
  rows_.clear();
  log_.push_back("clear rows");
}

void FakeWindow::AppendRow(const update::UpdateRow& row) {
  rows_.push_back(row);
  log_.push_back("add row " + row.caption);
}

int FakeWindow::RowCount() const { return static_cast<int>(rows_.size()); }

update::UpdateRow FakeWindow::ReadRow(int index) const {
  return rows_.at(static_cast<std::size_t>(index));
}

void FakeWindow::SetRowText(int index, update::UpdateRow::Text text, const std::string& value) {
  // The column's enum value is its index in texts; at() throws std::out_of_range for a row or
  // column that does not exist.
  rows_.at(static_cast<std::size_t>(index)).texts.at(static_cast<std::size_t>(text)) = value;
  log_.push_back("row " + std::to_string(index) + " " + TextName(text) + " " + value);
}

void FakeWindow::SetProgressBar2Max(int maximum) {
  bar2_max_ = maximum;
  log_.push_back("bar2 max " + std::to_string(maximum));
}

void FakeWindow::SetProgressBar2Position(int position) {
  bar2_position_ = position;
  log_.push_back("bar2 pos " + std::to_string(position));
}

int FakeWindow::ProgressBar2Position() const { return bar2_position_; }

void FakeWindow::ProcessMessages() {
  // Logged before the callback runs, so anything the test does then appears after "messages".
  log_.push_back("messages");
  if (on_messages) on_messages();
}

void FakeWindow::ShowInformation(const std::string& text, const std::string& caption) {
  log_.push_back("box " + text + "/" + caption);
}

void FakeWindow::ClickButton2() {
  // Logged first, so the nested pass's own entries follow "click button2".
  log_.push_back("click button2");
  if (button2_context != nullptr) update::RunPass(*button2_context);
}

void FakeWindow::Close() {
  close_requested_ = true;
  log_.push_back("close");
}

std::vector<std::string> FakeWindow::RowStatuses() const {
  std::vector<std::string> statuses;
  for (const update::UpdateRow& row : rows_)
    statuses.push_back(row.texts[update::UpdateRow::kStatus]);
  return statuses;
}

}  // namespace testing_support
