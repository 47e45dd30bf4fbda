#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "update/engine.h"
#include "update/window_operations.h"

// The update window on Windows: the program's only window, a modeless dialog
// made from the stored layout in Unit1.rc with the system's common controls.
// Its handlers run the update engine, which reaches the window back through
// the WindowOperations it implements. The Qt window (../Unit1.h) is the same
// window for Linux.
//
// Texts cross the engine's seam as bytes: the engine's own texts are UTF-8,
// a manifest's names may be bytes of the ANSI code page. The window shows
// each as UTF-16 and gives back the very bytes it was handed unless the user
// has edited the text since.
class TForm1 : public update::WindowOperations {
 public:
  // settings: what the program runs the engine with. Creates the window
  // hidden; Show() brings it up.
  explicit TForm1(update::EngineSettings settings);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Runs FormShow (once in a run), centres the window on the desktop and
  // shows it with Button1 focused.
  void Show();
  // The message loop; returns the program's exit status once the window has
  // closed.
  int Run();

  // The controls and the HTTP client, in the order the window declares them.
  HWND Button1 = nullptr;
  HWND Button2 = nullptr;
  HWND Button3 = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND ProgressBar2 = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  HWND StatusBar1 = nullptr;
  HWND ListView1 = nullptr;
  platform::HttpClient IdHTTP1;

  // Handlers. Failures of the engine handlers propagate; the window's
  // procedure enters them through Enter, which shows a failure in a box.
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

 private:
  // The bytes each cell was given, in column order (caption first), and the
  // manifest values a row carries that no column shows.
  struct RowBytes {
    std::array<std::string, 5> cells;
    std::string sha256;
    std::string bytes;
    std::string zstd_url, zstd_bytes;                // the compressed copy's keys
    std::string patch_base, patch_url, patch_bytes;  // the patch's keys
  };

  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  // Answers one message; false leaves it to the dialog manager's default.
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void OnInitDialog();
  void OnCommand(int id);
  // Runs a handler the window's procedure entered, shows a failure leaving
  // it in an error box, and carries out a close asked for while it ran.
  template <typename Handler>
  void Enter(Handler handler);
  void ShowFailure(const std::string& message);
  void Destroy();

  void SetCell(int index, int column, const std::string& bytes);
  std::string Cell(int index, int column) const;

  HWND handle_ = nullptr;
  HWND status_tip_ = nullptr;
  HFONT status_font_ = nullptr;
  std::vector<RowBytes> rows_;
  // Runs the handlers' check and pass through this window and IdHTTP1.
  update::Engine engine_;
  // Handlers running right now, nested ones included. Closing while any runs
  // is put off until the outermost has returned, so that a running pass goes
  // on to its end and the boxes it shows still come up.
  int handler_depth_ = 0;
  bool close_pending_ = false;
  bool shown_once_ = false;
  bool busy_bar_ = false;
};
