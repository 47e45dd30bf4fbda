#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace publish {

// Text between UTF-8, in which this tool meets file names, and code page 936
// (GBK), in which Windows clients of simplified Chinese read them. Both
// answer nullopt for text that has no exact counterpart: the code page's
// bytes must turn back into the very same characters, on Windows too, or a
// client would write its file under another name.
//
// The C library's table for CP936 is used. Measured against Windows' own
// (MultiByteToWideChar and WideCharToMultiByte for code page 936, under
// Wine), every character it converts converts to the same bytes and back
// on both; it lacks only the user-defined areas (private-use characters
// U+E000-U+E864), which are no name to publish. Throws PublishError when the
// C library has no such conversion.
std::optional<std::string> CodePage936FromUtf8(std::string_view utf8);
std::optional<std::string> Utf8FromCodePage936(std::string_view bytes);

}  // namespace publish
