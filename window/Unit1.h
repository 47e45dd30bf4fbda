#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "update/engine.h"
#include "update/window_operations.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QStatusBar;
class QTreeWidget;

namespace Ui {
class TForm1;
}

// The update window: the program's only window. Its controls come from
// Unit1.ui; its handlers run the update engine, which reaches the window back
// through the WindowOperations it implements.
//
// The window is a dialog-style top-level: fixed size, a close box only,
// always on top, centred on the screen the first time it is shown.
class TForm1 : public QWidget, public update::WindowOperations {
  Q_OBJECT

 public:
  // settings: what the program runs the engine with. Tests give their own
  // address, directory and application image name, so they never touch a
  // process they did not start.
  explicit TForm1(update::EngineSettings settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls and the HTTP client, in the order the window declares them.
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QProgressBar* ProgressBar2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  platform::HttpClient IdHTTP1;

  // Handlers. Failures of the engine handlers propagate; the click wrappers
  // that Qt calls show them in an error box.
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void FormShow();
  void IdHTTP1WorkBegin(std::int32_t maximum);
  void IdHTTP1Work(std::int32_t count);
  void IdHTTP1WorkEnd();

  // update::WindowOperations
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
  void ProcessMessages() override;
  void ShowInformation(const std::string& text, const std::string& caption) override;
  void ClickButton2() override;
  void Close() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs a handler that Qt entered, shows a failure leaving it in an error
  // box, and carries out a close that was asked for while handlers ran.
  template <typename Handler>
  void Enter(Handler handler);
  void ShowFailure(const QString& message);

  std::unique_ptr<Ui::TForm1> ui_;
  // Runs the handlers' check and pass through this window and IdHTTP1.
  update::Engine engine_;
  // Handlers running right now, nested ones included. Closing while any runs
  // is put off until the outermost has returned: ending the application's
  // loop earlier would also end the loop of a box the pass is about to show.
  int handler_depth_ = 0;
  bool close_pending_ = false;
  bool shown_once_ = false;
};
