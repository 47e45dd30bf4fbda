#pragma once

// Text at the edge of the Windows API, for the Windows sources of platform/
// only. File names reach the updater as bytes in the system's ANSI code page
// (936 on the machines it is made for), as the manifest and the record hold
// them; every file call takes UTF-16, so they are converted here, and
// nowhere else, with the system's own tables.

#include <string>
#include <string_view>

namespace platform {

// The bytes, in the ANSI code page, as UTF-16. Throws std::system_error
// (ERROR_NO_UNICODE_TRANSLATION) for bytes that are no text in it, rather
// than open a file of another name.
std::wstring WideFromAnsi(std::string_view bytes);

// The UTF-16 text in the ANSI code page. Throws std::system_error
// (ERROR_NO_UNICODE_TRANSLATION) when the code page cannot hold a character
// of it exactly: a lookalike would name another file.
std::string AnsiFromWide(std::wstring_view text);

// As AnsiFromWide, but a character the code page cannot hold becomes "?":
// for texts that are shown or compared, never used as a name.
std::string AnsiFromWideOrMarked(std::wstring_view text);

// A path of the updater ("/" or "\" between parts, in the ANSI code page)
// as the file calls take it: UTF-16, "\" between parts. The separators are
// replaced after the conversion, so the second byte of a double-byte
// character, which may be the byte of "\", is never taken for one.
std::wstring NativePath(std::string_view path);

// A directory's UTF-16 path and a name in it, in the ANSI code page, joined.
std::wstring NativePathIn(const std::wstring& directory, std::string_view name);

// Throws std::system_error with the Windows error `error` and `what`.
[[noreturn]] void ThrowWindowsError(unsigned long error, const std::string& what);

// Throws std::system_error with the thread's last error and `what`.
[[noreturn]] void ThrowLastError(const std::string& what);

}  // namespace platform
