#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// The N bytes written as 2*N hex digits in `hex`, for test vectors quoted as
// hex; throws on any other text so that a mistyped vector cannot pass.
template <std::size_t N>
std::array<std::uint8_t, N> FromHex(std::string_view hex) {
  if (hex.size() != 2 * N) throw std::invalid_argument("hex of wrong length: " + std::string(hex));
  const auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hex: " + std::string(hex));
  };
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
  }
  return bytes;
}

}  // namespace testing_support
