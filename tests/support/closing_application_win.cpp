// A stand-in for the application that the updater asks to close (WM_CLOSE
// to its window), with a visible top-level window:
//   closing_application_win <ready> save <file> <milliseconds>: once asked,
//     it takes that long to save its work, writes "saved" into <file>, and
//     ends (exit code 0);
//   closing_application_win <ready> ignore: it takes no notice.
// It makes the file <ready> once its window is up, and ends by itself after
// a minute. Exit code 3: no window could be made (no display under Wine).

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

bool save_on_close = false;
std::wstring save_file;
DWORD save_milliseconds = 0;

bool MakeFile(const std::wstring& path, const char* text) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done = WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  CloseHandle(file);
  return done;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE:
      if (!save_on_close) return 0;
      Sleep(save_milliseconds);
      MakeFile(save_file, "saved");
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  save_on_close = argc == 5 && std::wcscmp(argv[2], L"save") == 0;
  if (!save_on_close && !(argc == 3 && std::wcscmp(argv[2], L"ignore") == 0)) return 2;
  if (save_on_close) {
    save_file = argv[3];
    save_milliseconds = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ClosingApplication";
  if (RegisterClassW(&window_class) == 0) return 3;
  const HWND window =
      CreateWindowW(L"ClosingApplication", L"closing application", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                    100, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 3;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetTimer(window, 1, 60'000, nullptr);
  if (!MakeFile(argv[1], "")) return 4;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
