#pragma once

#include <string>
#include <string_view>

namespace publish {

// Well-formed UTF-8 text as Windows compares file names: every character
// as its capital (Unicode's simple mapping, which the NTFS upcase table
// follows), so that "Д.txt" and "д.TXT" give the same key. Names whose keys
// are equal name one file on Windows.
std::u32string WindowsCaseKey(std::string_view utf8);

}  // namespace publish
