#pragma once

#include <string>
#include <string_view>

#include "platform/code_page_text.h"

namespace update {

// Why Windows cannot hold a file at `path`, or "" when it can. `path` is a
// place relative to the program directory as the name rule gives it
// (file_name_rule.h: "/" between its parts), in `code_page`; empty and "."
// parts stay in the same folder and are passed over. A part is refused when
// Windows would take it for something else than a file of that name:
//  - a device: CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9, in any case and
//    with any extension ("nul.txt", "Aux.tar.gz") or blanks before it;
//  - a name ending in "." or a blank, which Windows drops ("a.txt." is
//    a.txt);
//  - a character Windows forbids in names: < > : " | ? * and the control
//    characters 0x01-0x1F;
//  - a name shaped like the 8.3 alias Windows gives a long name ("~" and
//    digits at the end of at most 8 characters, an extension of at most 3:
//    "MOLTAR~1.EXE"), which may be another file's second name.
// The publisher holds a release for Windows clients to this rule, and the
// updater on Windows holds every row to it before its request.
std::string WindowsNameProblem(std::string_view path, platform::CodePage code_page);

}  // namespace update
