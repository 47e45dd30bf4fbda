// A stand-in for the application in the Windows tests: it stays up for a
// minute at most, and with a file's path as its argument holds that file
// open the way a program that reads and writes it does (no one else may
// delete or rename it), then says so by making "<path>.held".

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  HANDLE held = INVALID_HANDLE_VALUE;
  if (argc > 1) {
    held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
    const std::wstring marker = std::wstring(argv[1]) + L".held";
    const HANDLE made = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) return 3;
    CloseHandle(made);
  }
  Sleep(60'000);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}
