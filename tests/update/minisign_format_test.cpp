#include "update/minisign_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "update/base64.h"

namespace {

using testing_support::FromHex;

TEST(DecodeBase64, TakesOnlyTheOneCanonicalText) {
  const struct {
    const char* message;
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"empty", "", std::string()},
      {"two pads", "Zg==", "f"},
      {"one pad", "Zm8=", "fo"},
      {"no pad", "Zm9v", "foo"},
      {"whole alphabet's tail", "+/+/", "\xfb\xff\xbf"},
      {"length not a multiple of four", "Zm9", std::nullopt},
      {"pad missing", "Zg", std::nullopt},
      {"three pads", "Z===", std::nullopt},
      {"pad in the middle", "Zg==Zm9v", std::nullopt},
      {"unused bits set", "Zh==", std::nullopt},
      {"unused bits set, one pad", "Zm9=", std::nullopt},
      {"url-safe alphabet", "-_-_", std::nullopt},
      {"space", "Zm9v Zm9v", std::nullopt},
      {"line end", "Zm9v\n", std::nullopt},
      {"NUL", std::string("Zm9\0", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = update::DecodeBase64(c.text);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.message;
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.message;
    }
  }
}

// The key of the signature test vector; minisign names it FAD96A0AEA60C30C.
constexpr char kVectorKey[] = "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f";

TEST(MinisignPublicKey, SplitsKeyIdAndKeyAndNamesTheIdAsMinisignDoes) {
  const auto key = update::ParseMinisignPublicKey(kVectorKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->key_id, FromHex<8>("0cc360ea0a6ad9fa"));
  EXPECT_EQ(update::KeyIdText(key->key_id), "FAD96A0AEA60C30C");
  EXPECT_EQ(key->key,
            FromHex<32>("af958c5f0ce1937a184d5db126de82ac0a0c68ece4ff8085d82ec76c61bc0edf"));
}

TEST(MinisignPublicKey, RefusesAnythingButTheBareKeyLine) {
  const std::string key = kVectorKey;
  const struct {
    const char* message;
    std::string line;
  } cases[] = {
      {"the comment line", "untrusted comment: minisign public key FAD96A0AEA60C30C"},
      {"whole .pub file", "untrusted comment: minisign public key FAD96A0AEA60C30C\n" + key},
      {"line end kept", key + "\n"},
      {"one character short", key.substr(0, 55)},
      {"algorithm \"ED\" instead of \"Ed\"",
       "RUQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f"},
      {"longer", key + "AAAA"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(update::ParseMinisignPublicKey(c.line).has_value()) << c.message;
  }
}

}  // namespace
