/*
 * Converts text between the ANSI code page and UTF-16 with the Windows conversion calls, and
 * builds file-call paths from ANSI names. Each conversion calls the system twice: first with no
 * output buffer to learn the size, then into a buffer of exactly that size. The error helpers turn
 * Windows error codes into std::system_error.
 */
#include "platform/wide_text_win.h"

#include <climits>
#include <system_error>

#include "platform/scoped_handle_win.h"

namespace platform {
namespace {

// The conversion calls take an int count, so a longer text is refused rather than cut short.
int Length(std::size_t size) {
  if (size > INT_MAX) ThrowWindowsError(ERROR_ARITHMETIC_OVERFLOW, "a text too long to convert");
  return static_cast<int>(size);
}

std::string ToAnsi(std::wstring_view text, bool exact) {
  if (text.empty()) return {};
  const int length = Length(text.size());
  // Without the flag a character the code page lacks turns into its best
  // lookalike ("ä" into "a"), which would name another file. A system whose
  // ANSI code page is UTF-8 holds every character and takes neither the flag
  // nor the question.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  // With exact set on a code page other than UTF-8, this sizing call reports through lossy whether
  // any character lacked an exact match, so the text is refused before anything is converted.
  const int size = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr,
                                       exact && !utf8 ? &lossy : nullptr);
  if (size <= 0) ThrowLastError("converting a text to the ANSI code page");
  if (lossy)
    ThrowWindowsError(ERROR_NO_UNICODE_TRANSLATION, "a character the ANSI code page lacks");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

void ThrowWindowsError(unsigned long error, const std::string& what) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

void ThrowLastError(const std::string& what) { ThrowWindowsError(GetLastError(), what); }

std::wstring WideFromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = Length(bytes.size());
  // MB_ERR_INVALID_CHARS makes the call fail for a byte sequence the code page does not define, so
  // such bytes raise an error instead of becoming a replacement character.
  const int size =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (size <= 0) ThrowLastError("reading a name in the ANSI code page");
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, text.data(), size);
  return text;
}

std::string AnsiFromWide(std::wstring_view text) { return ToAnsi(text, true); }

std::string AnsiFromWideOrMarked(std::wstring_view text) { return ToAnsi(text, false); }

std::wstring NativePath(std::string_view path) {
  std::wstring native = WideFromAnsi(path);
  for (wchar_t& c : native) {
    if (c == L'/') c = L'\\';
  }
  return native;
}

std::wstring NativePathIn(const std::wstring& directory, std::string_view name) {
  std::wstring path = directory;
  // A directory of "C:\" keeps its single separator; an empty directory leaves the name
  // unprefixed.
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + NativePath(name);
}

}  // namespace platform
