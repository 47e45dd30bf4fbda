#pragma once

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/progress_display.h"
#include "platform/http_client.h"
#include "update/window_operations.h"

namespace console {

// The update window's operations for a run from the command line, so that
// the engine's own check and pass run unchanged and speak through the texts
// they show in the window.
//
// --check (kCheck) shows only its result: the newer files, one line each
// (name, size text, date text, separated by tabs), when the check hands them
// to the download button, whose pass it does not run; why the check failed
// goes to standard error after the status text that announced it. --apply
// (kApply) shows every status text and every change of a file's status as a
// line, the bars on a terminal, and the texts of the information boxes;
// reasons go to standard error below the status text they belong to. Its
// download button runs the pass it is given.
class TerminalWindow : public update::WindowOperations {
 public:
  enum class Mode { kCheck, kApply };

  TerminalWindow(Mode mode, ProgressDisplay& display);

  // What the download button runs in kApply mode.
  void SetPass(std::function<void()> pass) { pass_ = std::move(pass); }

  // Work handlers that show the current file's transfer on the file bar, and
  // service the display as the window's handlers service the window.
  platform::HttpWorkHandlers WorkHandlers();
  // A handler for HttpClient::SetResumedHandler that says on the line of the
  // row being fetched where its body went on ("resumed at N"); the row's
  // status stays as it is.
  std::function<void(std::int64_t)> ResumedHandler();

  // Where the check writes its reasons (UpdateContext::reasons); each line
  // is shown with the next status text, or by ShowReasons().
  std::ostream& reasons() { return reasons_; }
  void ShowReasons();

  // update::WindowOperations
  void SetStatusText(const std::string& text) override;
  // The window's tool tip repeats a reason, which is shown here already.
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
  void ProcessMessages() override;
  void ShowInformation(const std::string& text, const std::string& caption) override;
  void ClickButton2() override;
  void Close() override;

 private:
  void CheckIndex(int index) const;

  Mode mode_;
  ProgressDisplay& display_;
  std::function<void()> pass_;
  std::vector<update::UpdateRow> rows_;
  int fetched_row_ = -1;  // the row whose status changed last
  std::string status_text_;
  int bar1_max_ = 100;
  int bar1_position_ = 0;
  int bar2_max_ = 100;
  int bar2_position_ = 0;
  std::ostringstream reasons_;
};

}  // namespace console
