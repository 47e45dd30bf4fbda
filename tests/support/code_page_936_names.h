#pragma once

#include <optional>
#include <string>

namespace testing_support {

// Names and their bytes in code page 936, as the publisher writes them for
// Windows clients and as Windows reads them back. The publisher's tests take
// them through its conversion (the C library's table), the Windows tests
// through the system's own (MultiByteToWideChar, WideCharToMultiByte), so
// both tables are held to the same bytes.
struct CodePage936Name {
  const char* utf8;
  std::optional<std::string> gbk;  // nullopt: the publisher refuses the name
  // For a refused name: Windows' table has bytes for it all the same (the
  // user-defined characters, which the publisher leaves out).
  bool only_windows_holds_it = false;
  const char* message = "";
};

inline const CodePage936Name kCodePage936Names[] = {
    {"说明书.txt", "\xCB\xB5\xC3\xF7\xCA\xE9.txt", false, "GB2312 characters"},
    {"€", "\x80", false, "the euro sign, a single byte of its own"},
    {"丄乤", "\x81\x41\x81\x61", false, "GBK characters whose second bytes are \"A\" and \"a\""},
    {"乗乚", "\x81\x5C\x81\x5D", false, "GBK characters whose second bytes are \"\\\" and \"]\""},
    {"·—", "\xA1\xA4\xA1\xAA", false, "the middle dot and the em dash, as Windows maps them"},
    {"한", std::nullopt, false, "Hangul, which the code page lacks"},
    {"ä", std::nullopt, false, "a Latin letter the code page lacks (no lookalike)"},
    {"😀", std::nullopt, false, "a character beyond the Basic Multilingual Plane"},
    {"\xEE\x80\x80", std::nullopt, true, "U+E000, a user-defined character: no name to publish"},
};

}  // namespace testing_support
