#pragma once

#include <array>
#include <string>

#include "update/window_texts.h"

namespace update {

// One row of the update list: the tick, the file name as caption, and the
// texts of the other columns.
struct UpdateRow {
  enum Text { kSize = 0, kDate = 1, kAddress = 2, kStatus = 3 };
  bool checked = false;
  std::string caption;
  std::array<std::string, 4> texts;
  // The manifest's SHA256 and Bytes values as written, empty when absent.
  // The list is the only store between the check and the pass, so the row
  // carries them, though no column shows them.
  std::string sha256 = {};
  std::string bytes = {};
  // The ZstdURL and ZstdBytes values, for the same reason.
  std::string zstd_url = {};
  std::string zstd_bytes = {};
  // The PatchBase, PatchURL and PatchBytes values, for the same reason.
  std::string patch_base = {};
  std::string patch_url = {};
  std::string patch_bytes = {};

  friend bool operator==(const UpdateRow&, const UpdateRow&) = default;
};

// What the update engine asks of the update window. The engine reaches the
// window only through these operations, so it runs without one in tests.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;

  virtual void SetStatusText(const std::string& text) = 0;
  // The status bar's tool tip: why the check refused the manifest; empty
  // text removes it.
  virtual void SetStatusToolTip(const std::string& text) = 0;
  virtual void SetButton1Enabled(bool enabled) = 0;
  virtual void SetButton2Enabled(bool enabled) = 0;

  virtual void ClearRows() = 0;
  virtual void AppendRow(const UpdateRow& row) = 0;
  virtual int RowCount() const = 0;
  virtual UpdateRow ReadRow(int index) const = 0;
  virtual void SetRowText(int index, UpdateRow::Text text, const std::string& value) = 0;

  virtual void SetProgressBar2Max(int maximum) = 0;
  virtual void SetProgressBar2Position(int position) = 0;
  virtual int ProgressBar2Position() const = 0;

  // Lets the window handle the input and painting that are waiting.
  virtual void ProcessMessages() = 0;
  // An information box owned by the window: text, caption, one OK button,
  // no icon. Returns when the user has closed it.
  virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
  // Runs the download button's click handler, whether or not the button is
  // visible or enabled.
  virtual void ClickButton2() = 0;
  // Asks the window to close; the program ends once the running handlers
  // have returned.
  virtual void Close() = 0;
};

}  // namespace update
