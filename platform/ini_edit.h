#pragma once

#include <string>
#include <string_view>

namespace platform::ini {

// The bytes of a profile file with key in section set to value, found by one
// pass over the lines: the first header naming the section, then the first
// line of it naming the key. A key that is not there goes after the
// section's last key, a section that is not there at the end. Every byte
// outside the changed line is kept.
std::string WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                      std::string_view value);

}  // namespace platform::ini
