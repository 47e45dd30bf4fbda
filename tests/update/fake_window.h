#pragma once

#include <functional>
#include <string>
#include <vector>

#include "update/update_context.h"
#include "update/window_operations.h"

namespace testing_support {

// The update window as the engine sees it: rows, bars, buttons and the status
// text, with every operation that changes something written to log() in
// order, e.g. "status 就绪...", "tooltip <text>", "button1 off", "row 0 status 完成",
// "bar2 pos 1", "messages", "box 升级已完成/信息", "click button2", "close".
class FakeWindow : public update::WindowOperations {
 public:
  void SetStatusText(const std::string& text) override;
  void SetStatusToolTip(const std::string& text) override;
  void SetButton1Enabled(bool enabled) override;
  void SetButton2Enabled(bool enabled) override;

  void ClearRows() override;
  void AppendRow(const update::UpdateRow& row) override;
  int RowCount() const override;
  update::UpdateRow ReadRow(int index) const override;
  void SetRowText(int index, update::UpdateRow::Text text, const std::string& value) override;

  void SetProgressBar2Max(int maximum) override;
  void SetProgressBar2Position(int position) override;
  int ProgressBar2Position() const override;

  // Runs on_messages, if set, as the user acting between two files.
  void ProcessMessages() override;
  void ShowInformation(const std::string& text, const std::string& caption) override;
  // Runs update::RunPass on button2_context, when one is given.
  void ClickButton2() override;
  // Only recorded, like the request to end the program that it stands for.
  void Close() override;

  // What a user may do while the window is serviced.
  void Untick(int index) { rows_.at(static_cast<std::size_t>(index)).checked = false; }
  void Tick(int index) { rows_.at(static_cast<std::size_t>(index)).checked = true; }
  void EditCaption(int index, const std::string& caption) {
    rows_.at(static_cast<std::size_t>(index)).caption = caption;
  }

  const std::vector<std::string>& log() const { return log_; }
  // Forgets what was logged so far, e.g. after a test has laid out rows.
  void ClearLog() { log_.clear(); }
  const std::vector<update::UpdateRow>& rows() const { return rows_; }
  // The status column of every row, in list order.
  std::vector<std::string> RowStatuses() const;
  const std::string& status_text() const { return status_text_; }
  const std::string& status_tool_tip() const { return status_tool_tip_; }
  bool button1_enabled() const { return button1_enabled_; }
  bool button2_enabled() const { return button2_enabled_; }
  int bar2_max() const { return bar2_max_; }
  bool close_requested() const { return close_requested_; }

  std::function<void()> on_messages;
  update::UpdateContext* button2_context = nullptr;

 private:
  std::vector<std::string> log_;
  std::vector<update::UpdateRow> rows_;
  std::string status_text_ = "就绪...";
  std::string status_tool_tip_;
  bool button1_enabled_ = true;
  bool button2_enabled_ = true;
  int bar2_max_ = 100;
  int bar2_position_ = 0;
  bool close_requested_ = false;
};

}  // namespace testing_support
