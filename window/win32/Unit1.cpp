/*
 * Builds the Windows update window from the dialog resource, restores its stored pixel layout, and
 * routes dialog messages to handlers that run the update engine. The constructor creates the
 * hidden dialog. Its WM_INITDIALOG stores the TForm1 pointer and runs OnInitDialog to find, place
 * and set up the controls. Run then pumps messages until WM_DESTROY posts the quit. Button clicks
 * go through Enter, which counts nested handlers so that a Close asked for during a check or pass
 * waits until the outermost handler returns. List cells keep the bytes they were given next to
 * their shown UTF-16 text, so reading a row gives those bytes back unless the shown text has
 * changed.
 */
#include "window/win32/Unit1.h"

#include <commctrl.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "window/win32/resource.h"
#include "window/win32/shown_text.h"

namespace {

// Client area of the layout in pixels; FrameSizeFor grows it by the window's frame to get the
// outer size.
constexpr int kClientWidth = 485;
constexpr int kClientHeight = 347;

// List columns: the caption (file name) first, then the row's four texts.
constexpr int kColumnCount = 5;
constexpr const wchar_t* kColumnCaptions[kColumnCount] = {L"文件名", L"大小", L"日期", L"地址",
                                                          L"状态"};
// Pixels; the address column takes the list's client width left after the other four, e.g. a
// 480-pixel client area leaves 480 − (88+50+72+50 = 260) = 220.
constexpr int kFixedColumnWidths[kColumnCount] = {88, 50, 72, -1, 50};  // -1: the rest
// Must index the one width that is not positive, since the fixed total skips only those.
constexpr int kAddressColumn = 3;

// The executable's own module, from which the dialog template and the icon are loaded.
HINSTANCE ThisModule() { return GetModuleHandleW(nullptr); }

// The resource format stores dialog units; Unit1.rc writes pixels there.
// The dialog manager multiplied them by the font's base units (rounding);
// dividing again gives the stored figure exactly while a base unit is more
// than 4 pixels wide and 8 high, which every readable font is.
void PlaceAtStoredPixels(HWND dialog, HWND control) {
  // MapDialogRect turns 4×8 dialog units into pixels, so units.right is one horizontal base unit
  // and units.bottom one vertical base unit. With base units of 7×16, a stored 100 became
  // MulDiv(100, 7, 4) = 175 pixels, and MulDiv(175, 4, 7) gives 100 again.
  RECT units{0, 0, 4, 8};
  MapDialogRect(dialog, &units);
  RECT placed;
  GetWindowRect(control, &placed);
  // Screen coordinates to the dialog's client coordinates; the RECT's two corners are passed as
  // two POINTs.
  MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&placed), 2);
  const auto stored_x = [&](LONG pixels) { return MulDiv(pixels, 4, units.right); };
  const auto stored_y = [&](LONG pixels) { return MulDiv(pixels, 8, units.bottom); };
  SetWindowPos(control, nullptr, stored_x(placed.left), stored_y(placed.top),
               stored_x(placed.right - placed.left), stored_y(placed.bottom - placed.top),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window's outer size for the client area of the layout.
SIZE FrameSizeFor(HWND window) {
  // Adds the caption and borders that the window's current style and extended style give; FALSE
  // because there is no menu bar.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Starts at 64 characters and doubles until the copied length leaves room to spare.
// LVM_GETITEMTEXTW returns the characters copied without the terminator, so 63 in a 64 buffer is
// treated as possibly cut and retried with 128.
std::wstring ItemText(HWND list, int index, int column) {
  std::wstring text(64, L'\0');
  for (;;) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto length = static_cast<std::size_t>(SendMessageW(
        list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
    // A text that filled the buffer may have been cut: ask again with more.
    if (length + 1 < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The bytes a row holds for a list column: the caption, then its texts.
template <typename Row>
auto& CellBytes(Row& row, int column) {
  // Column 0 is the caption and column n is texts[n-1]; as a template it serves both the const row
  // in Cell and the mutable one in SetCell.
  return column == 0 ? row.caption : row.texts[static_cast<std::size_t>(column) - 1];
}

}  // namespace

// The engine gets this window, the HTTP client, and progress callbacks that forward to the
// IdHTTP1Work handlers.
TForm1::TForm1(update::EngineSettings settings)
    : engine_(*this, IdHTTP1,
              {
                  .begin = [this](std::int32_t maximum) { IdHTTP1WorkBegin(maximum); },
                  .work = [this](std::int32_t count) { IdHTTP1Work(count); },
                  .end = [this] { IdHTTP1WorkEnd(); },
              },
              std::move(settings)) {
  // Registers the list-view, progress and bar classes before CreateDialogParamW makes the
  // template's controls of those classes.
  const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX),
                                     ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&classes);
  // A modeless dialog with no owner. this reaches DialogProc as WM_INITDIALOG's lparam, which sets
  // handle_ and runs OnInitDialog before this call returns.
  handle_ = CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(IDD_FORM1), nullptr, DialogProc,
                               reinterpret_cast<LPARAM>(this));
  if (handle_ == nullptr)
    throw std::runtime_error("The update window could not be created (error " +
                             std::to_string(GetLastError()) + ")");
}

// Destroy does nothing if the window has already closed; the font is deleted only once the status
// bar that used it is gone.
TForm1::~TForm1() {
  Destroy();
  if (status_font_ != nullptr) DeleteObject(status_font_);
}

// The first SW_SHOW sends WM_SHOWWINDOW, where OnMessage runs FormShow and centres the window.
void TForm1::Show() { ShowWindow(handle_, SW_SHOW); }

// GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop. The status returned is
// the quit's wParam: 0 from WM_DESTROY, or a code reposted by ProcessMessages.
int TForm1::Run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Gives the dialog its keyboard handling (Tab, Enter); skipped once Destroy has cleared
    // handle_.
    if (handle_ != nullptr && IsDialogMessageW(handle_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

// Until WM_INITDIALOG stores the pointer in DWLP_USER, earlier messages find null and are left to
// the dialog manager.
INT_PTR CALLBACK TForm1::DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    auto* form = reinterpret_cast<TForm1*>(lparam);
    form->handle_ = dialog;
    form->OnInitDialog();
    return FALSE;  // the focus is set when the window is shown
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (form == nullptr) return FALSE;
  return form->OnMessage(message, wparam, lparam) ? TRUE : FALSE;
}

void TForm1::OnInitDialog() {
  const auto control = [this](int id) { return GetDlgItem(handle_, id); };
  Button1 = control(IDC_BUTTON1);
  Button2 = control(IDC_BUTTON2);
  Button3 = control(IDC_BUTTON3);
  ProgressBar1 = control(IDC_PROGRESSBAR1);
  ProgressBar2 = control(IDC_PROGRESSBAR2);
  Label1 = control(IDC_LABEL1);
  Label2 = control(IDC_LABEL2);
  Label3 = control(IDC_LABEL3);
  StatusBar1 = control(IDC_STATUSBAR1);
  ListView1 = control(IDC_LISTVIEW1);

  // Each control is moved back to the figures in the resource, taken as pixels.
  for (HWND child : {Button1, Button2, Button3, ProgressBar1, ProgressBar2, Label1, Label2, Label3,
                     StatusBar1, ListView1}) {
    PlaceAtStoredPixels(handle_, child);
  }
  // Only after the controls are placed is the dialog resized, so that its client area is exactly
  // 485×347.
  const SIZE frame = FrameSizeFor(handle_);
  SetWindowPos(handle_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // LR_SHARED leaves the icon to the system, so nothing here destroys it.
  const auto icon = static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(IDI_MAIN),
                                                  IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

  // The status bar keeps the system's status-bar font rather than the
  // window's; one simple panel.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    status_font_ = CreateFontIndirectW(&metrics.lfStatusFont);
    SendMessageW(StatusBar1, WM_SETFONT, reinterpret_cast<WPARAM>(status_font_), TRUE);
  }
  SendMessageW(StatusBar1, SB_SIMPLE, TRUE, 0);
  SetStatusText(update::kReadyText);

  // The checkboxes hold each row's checked state, which ReadRow reads back.
  SendMessageW(ListView1, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  RECT inner;
  GetClientRect(ListView1, &inner);
  int fixed_total = 0;
  // Sums only the positive widths: 88+50+72+50 = 260.
  for (int width : kFixedColumnWidths) fixed_total += width > 0 ? width : 0;
  for (int column = 0; column < kColumnCount; ++column) {
    LVCOLUMNW settings{};
    settings.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    settings.pszText = const_cast<wchar_t*>(kColumnCaptions[column]);
    settings.cx = column == kAddressColumn ? inner.right - fixed_total : kFixedColumnWidths[column];
    settings.iSubItem = column;
    SendMessageW(ListView1, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&settings));
  }
}

bool TForm1::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SHOWWINDOW:
      // Sent before the window is on the screen: the application is stopped
      // and the window placed first, once in a run.
      if (wparam != FALSE && !shown_once_) {
        shown_once_ = true;
        FormShow();
        RECT desktop;
        // The work area leaves out the taskbar; the window is centred within it.
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
        RECT frame;
        GetWindowRect(handle_, &frame);
        const LONG width = frame.right - frame.left;
        const LONG height = frame.bottom - frame.top;
        SetWindowPos(handle_, nullptr, desktop.left + (desktop.right - desktop.left - width) / 2,
                     desktop.top + (desktop.bottom - desktop.top - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Posted rather than done now, so the focus moves to Button1 after the window appears;
        // TRUE marks wParam as a control handle.
        PostMessageW(handle_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Button1), TRUE);
      }
      return false;
    case WM_COMMAND:
      // Every WM_COMMAND is answered here, whether or not a button acted on it.
      if (HIWORD(wparam) == BN_CLICKED) OnCommand(LOWORD(wparam));
      return true;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      // Only the caption is edited in place; a finished edit is kept.
      if (header->hwndFrom == ListView1 && header->code == LVN_ENDLABELEDITW) {
        const auto* edit = reinterpret_cast<const NMLVDISPINFOW*>(lparam);
        // TRUE keeps the new caption; a null pszText means the edit was cancelled, and FALSE
        // rejects it.
        SetWindowLongPtrW(handle_, DWLP_MSGRESULT, edit->item.pszText != nullptr);
        return true;
      }
      return false;
    }
    case WM_CLOSE:  // the frame's close box and Alt+F4
      Close();
      return true;
    case WM_DESTROY:
      // Ends Run's loop with status 0.
      PostQuitMessage(0);
      return true;
    default:
      return false;
  }
}

void TForm1::OnCommand(int id) {
  // Esc (IDCANCEL) and Enter away from a button (IDOK) do nothing.
  switch (id) {
    case IDC_BUTTON1:
      Enter([this] { Button1Click(); });
      break;
    case IDC_BUTTON2:
      Enter([this] { Button2Click(); });
      break;
    case IDC_BUTTON3:
      Enter([this] { Button3Click(); });
      break;
    default:
      break;
  }
}

void TForm1::Button1Click() { engine_.RunCheck(); }

void TForm1::Button2Click() { engine_.RunPass(); }

// Entered through Enter, so handler_depth_ is 1 here; Close only sets close_pending_, and Enter
// destroys the window after this returns.
void TForm1::Button3Click() { Close(); }

// The window comes up whether or not the application could be ended.
void TForm1::FormShow() {
  engine_.RemoveOldProgram();
  engine_.EndApplication();
}

void TForm1::IdHTTP1WorkBegin(std::int32_t maximum) {
  // No length to measure against: a busy bar.
  busy_bar_ = maximum == platform::HttpWorkHandlers::kUnknownLength;
  // The marquee style bit is set before PBM_SETMARQUEE starts the animation, and cleared for a
  // measured transfer.
  const LONG_PTR style = GetWindowLongPtrW(ProgressBar1, GWL_STYLE);
  SetWindowLongPtrW(ProgressBar1, GWL_STYLE,
                    busy_bar_ ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
  SendMessageW(ProgressBar1, PBM_SETMARQUEE, busy_bar_ ? TRUE : FALSE, 0);
  if (!busy_bar_) SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, maximum);
  SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
}

void TForm1::IdHTTP1Work(std::int32_t count) {
  // After each chunk the queue is pumped so the window repaints and answers clicks during a
  // transfer.
  if (!busy_bar_) SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(count), 0);
  ProcessMessages();
}

void TForm1::IdHTTP1WorkEnd() {
  // A busy bar would go on moving after the transfer; give it a range again.
  if (busy_bar_) {
    busy_bar_ = false;
    SendMessageW(ProgressBar1, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(ProgressBar1, GWL_STYLE,
                      GetWindowLongPtrW(ProgressBar1, GWL_STYLE) & ~PBS_MARQUEE);
    // A fixed 0..100 range for the bar's idle state once the marquee stops.
    SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
  }
  SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
}

void TForm1::SetStatusText(const std::string& text) {
  // ShownText turns the given bytes into the UTF-16 the control shows.
  const std::wstring shown = ShownText(text);
  SendMessageW(StatusBar1, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(shown.c_str()));
}

void TForm1::SetStatusToolTip(const std::string& text) {
  // Created once, on first use: a topmost tooltip owned by the window.
  if (status_tip_ == nullptr) {
    status_tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  handle_, nullptr, ThisModule(), nullptr);
  }
  if (status_tip_ == nullptr) return;
  std::wstring shown = ShownText(text);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  // The tool is keyed by the status bar's handle, and TTF_SUBCLASS lets the tooltip watch its
  // mouse messages itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = handle_;
  tool.uId = reinterpret_cast<UINT_PTR>(StatusBar1);
  // The old tip is removed before the new one is added, so the text is replaced; an empty text
  // leaves no tip at all.
  SendMessageW(status_tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (shown.empty()) return;
  tool.lpszText = shown.data();
  SendMessageW(status_tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::SetButton1Enabled(bool enabled) { EnableWindow(Button1, enabled ? TRUE : FALSE); }

void TForm1::SetButton2Enabled(bool enabled) { EnableWindow(Button2, enabled ? TRUE : FALSE); }

void TForm1::ClearRows() {
  SendMessageW(ListView1, LVM_DELETEALLITEMS, 0, 0);
  // Cleared with the list so that rows_ keeps one entry per list item.
  rows_.clear();
}

void TForm1::AppendRow(const update::UpdateRow& row) {
  const int index = RowCount();
  const std::wstring caption = ShownText(row.caption);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<wchar_t*>(caption.c_str());
  SendMessageW(ListView1, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  // Pushed before the SetCell calls, because SetCell writes into rows_[index].
  rows_.push_back(row);
  for (std::size_t text = 0; text < row.texts.size(); ++text) {
    SetCell(index, static_cast<int>(text) + 1, row.texts[text]);
  }
  // The check state is set only after the item exists.
  ListView_SetCheckState(ListView1, index, row.checked ? TRUE : FALSE);
}

int TForm1::RowCount() const {
  return static_cast<int>(SendMessageW(ListView1, LVM_GETITEMCOUNT, 0, 0));
}

update::UpdateRow TForm1::ReadRow(int index) const {
  if (index < 0 || index >= RowCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  // Starts from the stored row so that values no column shows carry over, then reads the check
  // state and every cell from the list.
  update::UpdateRow row = rows_[static_cast<std::size_t>(index)];
  row.checked = ListView_GetCheckState(ListView1, index) != 0;
  row.caption = Cell(index, 0);
  for (std::size_t text = 0; text < row.texts.size(); ++text) {
    row.texts[text] = Cell(index, static_cast<int>(text) + 1);
  }
  return row;
}

void TForm1::SetRowText(int index, update::UpdateRow::Text text, const std::string& value) {
  if (index < 0 || index >= RowCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  // Text value n is list column n+1, since column 0 is the caption.
  SetCell(index, static_cast<int>(text) + 1, value);
}

void TForm1::SetCell(int index, int column, const std::string& bytes) {
  // Stores the bytes first, then shows their UTF-16 form.
  CellBytes(rows_[static_cast<std::size_t>(index)], column) = bytes;
  const std::wstring shown = ShownText(bytes);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(shown.c_str());
  SendMessageW(ListView1, LVM_SETITEMTEXTW, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(&item));
}

std::string TForm1::Cell(int index, int column) const {
  const std::string& bytes = CellBytes(rows_[static_cast<std::size_t>(index)], column);
  const std::wstring shown = ItemText(ListView1, index, column);
  // An unchanged cell gives back exactly the bytes it was given; edited text is turned into bytes
  // by BytesForEditedText, with the old bytes passed along.
  return shown == ShownText(bytes) ? bytes : BytesForEditedText(shown, bytes);
}

void TForm1::SetProgressBar2Max(int maximum) {
  SendMessageW(ProgressBar2, PBM_SETRANGE32, 0, maximum);
}

void TForm1::SetProgressBar2Position(int position) {
  SendMessageW(ProgressBar2, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int TForm1::ProgressBar2Position() const {
  return static_cast<int>(SendMessageW(ProgressBar2, PBM_GETPOS, 0, 0));
}

void TForm1::ProcessMessages() {
  MSG message;
  // Drains the queue without waiting, unlike Run's GetMessageW.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The loop that ends the program is the outer one: hand it back.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (handle_ != nullptr && IsDialogMessageW(handle_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TForm1::ShowInformation(const std::string& text, const std::string& caption) {
  // A modal box owned by the window; the engine's run waits until it is dismissed.
  MessageBoxW(handle_, ShownText(text).c_str(), ShownText(caption).c_str(), MB_OK);
}

// Calls the handler directly rather than through Enter, so it runs inside the caller's Enter and
// its failures propagate to that caller.
void TForm1::ClickButton2() { Button2Click(); }

void TForm1::Close() {
  if (handler_depth_ > 0) {
    close_pending_ = true;
    return;
  }
  Destroy();
}

void TForm1::Destroy() {
  if (handle_ == nullptr) return;
  // handle_ is cleared before DestroyWindow, so message pumping during and after the destruction
  // skips IsDialogMessageW, and a second Destroy does nothing.
  HWND window = std::exchange(handle_, nullptr);
  DestroyWindow(window);
}

template <typename Handler>
void TForm1::Enter(Handler handler) {
  // Counting nests. For example, a check runs at depth 1 and a Button3 click is dispatched by
  // ProcessMessages during a transfer: it runs at depth 2, Close sets close_pending_, and the
  // window is destroyed only when the check's Enter returns to depth 0.
  ++handler_depth_;
  try {
    handler();
  } catch (const std::exception& failure) {
    ShowFailure(failure.what());
  } catch (...) {
    ShowFailure("Unknown failure");
  }
  --handler_depth_;
  if (handler_depth_ == 0 && close_pending_) {
    close_pending_ = false;
    Destroy();
  }
}

void TForm1::ShowFailure(const std::string& message) {
  // Owned by the window while it exists, and shown with an error icon under a fixed caption.
  MessageBoxW(handle_, ShownText(message).c_str(), L"moltaro-updater", MB_OK | MB_ICONERROR);
}
