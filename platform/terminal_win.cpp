#include "platform/terminal.h"

#include <io.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/handle_io_win.h"
#include "platform/scoped_handle_win.h"

namespace platform {
namespace {

constexpr std::string_view kTakeBackLine = "\r\x1b[1A\x1b[J";

// The most UTF-16 units one WriteConsoleW is handed: consoles have taken
// only a limited buffer per call.
constexpr std::size_t kConsoleChunk = 8192;

HANDLE Handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// The console shows UTF-16 whatever its code page: UTF-8 written as bytes
// would be read in the console's code page (936 on the users' machines)
// and come out garbled.
bool WriteConsoleText(HANDLE console, std::string_view text) {
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);

  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t chunk = std::min(rest.size(), kConsoleChunk);
    // A character of two units is written by one call.
    if (chunk < rest.size() && IS_HIGH_SURROGATE(rest[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(console, rest.data(), static_cast<DWORD>(chunk), &written, nullptr)) {
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);  // nothing taken: it would never end
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

// The bytes read in `code_page`; nothing when they are no text in it.
std::optional<std::wstring> Decoded(UINT code_page, std::string_view bytes) {
  const int size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), length);
  return text;
}

}  // namespace

TerminalOutput TerminalOutput::StandardOutput() noexcept {
  return TerminalOutput(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)));
}

TerminalOutput TerminalOutput::StandardError() noexcept {
  return TerminalOutput(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE)));
}

TerminalOutput TerminalOutput::OfDescriptor(int fd) noexcept {
  return TerminalOutput(_get_osfhandle(fd));
}

bool TerminalOutput::IsTerminal() const noexcept { return IsConsole(Handle(native_)); }

int TerminalOutput::Columns() const noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(Handle(native_), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool TerminalOutput::Write(std::string_view text) const noexcept {
  const HANDLE handle = Handle(native_);
  if (IsConsole(handle)) return WriteConsoleText(handle, text);
  return WriteAll(handle, text);
}

bool TerminalOutput::TakeBackLine() const noexcept {
  const HANDLE handle = Handle(native_);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle, &info)) return Write(kTakeBackLine);
  // A console of old takes no control sequences: the cells are cleared and
  // the cursor is set through its own calls.
  const COORD start{0, static_cast<SHORT>(std::max(info.dwCursorPosition.Y - 1, 0))};
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y - start.Y);
  DWORD done = 0;
  return FillConsoleOutputCharacterW(handle, L' ', cells, start, &done) &&
         FillConsoleOutputAttribute(handle, info.wAttributes, cells, start, &done) &&
         SetConsoleCursorPosition(handle, start);
}

std::string TextFromSystem(std::string_view bytes) {
  if (bytes.empty() || Decoded(CP_UTF8, bytes)) return std::string(bytes);
  const std::optional<std::wstring> text = Decoded(CP_ACP, bytes);
  if (!text) return std::string(bytes);
  const int size = static_cast<int>(text->size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text->data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text->data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// A write to a pipe whose reader closed fails with ERROR_NO_DATA; nothing
// ends the process.
void KeepRunningWhenReadersLeave() noexcept {}

}  // namespace platform
