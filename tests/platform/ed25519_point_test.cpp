#include "platform/ed25519_point.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Hex digits as the key's 32 bytes, in their order.
platform::Ed25519PublicKeyBytes KeyOf(const std::string& hex) {
  platform::Ed25519PublicKeyBytes key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return key;
}

// The bytes of y (with the sign of x on top), written as a little-endian
// number from a small value or from p = 2^255 - 19 counted down or up.
std::string Repeated(const std::string& first, const std::string& middle, const std::string& last) {
  std::string hex = first;
  while (hex.size() < 62) hex += middle;
  return hex + last;
}

TEST(Ed25519PublicKeyProblem, OnlyPointsOfThePrimeOrderGroupPass) {
  const std::string zeros = Repeated("", "00", "00");
  const struct {
    const char* what;
    std::string key;
    std::string problem;  // a part of the answer; "" for a key that passes
  } cases[] = {
      {"that key with x negated",
       "af958c5f0ce1937a184d5db126de82ac0a0c68ece4ff8085d82ec76c61bc0edf", ""},
      {"the base point", Repeated("58", "66", "66"), ""},
      {"twice the base point", "c9a3f86aae465f0e56513864510f3997561fa2c9e85ea21dc2292309f3cd6022",
       ""},
      {"12345 times the base point",
       "ef4f62f8479733ad879cfaced3c89a9c39dd4fc795ef2efa1c3eafe4d729a081", ""},
      {"that key with x negated",
       "af958c5f0ce1937a184d5db126de82ac0a0c68ece4ff8085d82ec76c61bc0e5f", ""},
      {"the neutral point", Repeated("01", "00", "00"), "the neutral point"},
      {"the point of order 2 (y = p - 1)", Repeated("ec", "ff", "7f"), "outside the group"},
      {"a point of order 4 (y = 0)", zeros, "outside the group"},
      {"a point of order 4, x marked negative", Repeated("00", "00", "80"), "outside the group"},
      {"a point of order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
       "outside the group"},
      {"the other point of order 8",
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", "outside the group"},
      {"a good key plus a point of order 8",
       "d7003ffe4bc3bbba75436c10032af7a9fd5da9ae1c35e8f0c21022c957089537", "outside the group"},
      {"y = p + 1, the neutral point's other encoding", Repeated("ee", "ff", "7f"),
       "not a canonical encoding"},
      {"y = 2^255 - 1", Repeated("ff", "ff", "7f"), "not a canonical encoding"},
      {"y = 1 with x marked negative", Repeated("01", "00", "80"), "not a canonical encoding"},
      {"y = 2, no point of the curve", Repeated("02", "00", "00"), "not a point of the curve"},
  };
  for (const auto& c : cases) {
    const std::string problem = platform::Ed25519PublicKeyProblem(KeyOf(c.key));
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
  }
}

}  // namespace
