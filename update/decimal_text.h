#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace update {

// A count written as decimal digits only (no sign, no spaces, leading zeros
// allowed) that fits in 64 signed bits; nullopt for anything else, the empty
// text included.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

}  // namespace update
