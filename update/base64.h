#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace update {

// Strict base64 (standard alphabet, "=" padding) as the signature files use
// it: the length a multiple of four, padding only at the end, no spaces or
// line breaks, and the unused bits of the last character zero, so that each
// byte string has exactly one accepted text. nullopt for anything else.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace update
