#pragma once

#include <string_view>

#include "platform/code_page_text.h"

namespace platform {

// The code page whose rules the names of a locale's codeset follow, named as
// the C library names codesets (nl_langinfo(CODESET)): the GBK family
// ("GBK", "GB18030", and its subset "GB2312", also called "EUC-CN") is code
// page 936; every other codeset (UTF-8 and the single-byte ones) counts byte
// by byte. Letter case in the name does not matter.
CodePage CodePageOfCodeset(std::string_view codeset);

// The ANSI code page of this system: that of the codeset of the locale the
// environment names for character types (LC_ALL, LC_CTYPE, LANG), asked once
// per run. A locale that the system does not have counts as "C", byte by byte.
CodePage SystemCodePage();

// Whether this system makes file names of the manifest's bytes as UTF-8
// text: the locale's codeset (as for SystemCodePage) is UTF-8; on Windows,
// the ANSI code page is 65001. A name that is no UTF-8 text then stands for
// no name the site meant, as a site for code page 936 clients has them.
bool SystemNamesAreUtf8();

}  // namespace platform
