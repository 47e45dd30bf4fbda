/*
 * Converts between the engine's bytes and UTF-16 in two passes per call: a size query with no
 * buffer, then the conversion into a string of that size. One UTF-8 test chooses the code page
 * both for showing bytes and for encoding edited text back.
 */
#include "window/win32/shown_text.h"

#include <windows.h>

namespace {

bool IsUtf8(const std::string& bytes) {
  // MB_ERR_INVALID_CHARS makes the size query return 0 on any invalid sequence, so the query
  // itself is the test; empty input counts as UTF-8.
  return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::wstring Decode(UINT code_page, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, text.data(), length);
  return text;
}

std::string Encode(UINT code_page, const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::wstring ShownText(const std::string& bytes) {
  return Decode(IsUtf8(bytes) ? CP_UTF8 : CP_ACP, bytes);
}

// The code page is chosen by testing `original`, not `text`, so a name first read as ANSI bytes is
// written back with CP_ACP.
std::string BytesForEditedText(const std::wstring& text, const std::string& original) {
  return Encode(IsUtf8(original) ? CP_UTF8 : CP_ACP, text);
}
