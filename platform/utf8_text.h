#pragma once

#include <string_view>

namespace platform {

// Whether text is well-formed UTF-8: every character in its shortest form,
// no UTF-16 surrogate, nothing beyond U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace platform
