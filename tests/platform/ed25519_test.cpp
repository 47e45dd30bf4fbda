#include "platform/ed25519.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/hex.h"

namespace {

using platform::Ed25519PublicKeyBytes;
using platform::Ed25519Signature;
using platform::Ed25519Verifier;
using testing_support::FromHex;

// RFC 8032 section 7.1, tests 1 and 2.
const Ed25519PublicKeyBytes kKey1 =
    FromHex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kMessage1;
const Ed25519Signature kSignature1 = FromHex<64>(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
const Ed25519PublicKeyBytes kKey2 =
    FromHex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kMessage2 = "\x72";
const Ed25519Signature kSignature2 = FromHex<64>(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

Ed25519Signature WithBitFlipped(Ed25519Signature signature, std::size_t byte) {
  signature[byte] ^= 0x01;
  return signature;
}

// The same signature with the group order L added to its scalar S (the second
// half, least significant byte first): the equation still holds, but only S
// below L is the signature.
Ed25519Signature WithGroupOrderAdded(Ed25519Signature signature) {
  const std::array<std::uint8_t, 32> order =
      FromHex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum & 0xff);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Ed25519Verifier, AcceptsOnlyTheSignatureOfThisKeyOverThisMessage) {
  const struct {
    const char* message;
    const Ed25519PublicKeyBytes& key;
    Ed25519Signature signature;
    std::string text;
    bool valid;
  } cases[] = {
      {"vector 1", kKey1, kSignature1, kMessage1, true},
      {"vector 2", kKey2, kSignature2, kMessage2, true},
      {"bit flipped in R", kKey2, WithBitFlipped(kSignature2, 0), kMessage2, false},
      {"bit flipped in S", kKey2, WithBitFlipped(kSignature2, 40), kMessage2, false},
      {"message changed", kKey2, kSignature2, "\x73", false},
      {"byte appended", kKey2, kSignature2, kMessage2 + '\0', false},
      {"other key's signature", kKey1, kSignature2, kMessage2, false},
      {"S plus the group order", kKey1, WithGroupOrderAdded(kSignature1), kMessage1, false},
      {"S plus the group order", kKey2, WithGroupOrderAdded(kSignature2), kMessage2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ed25519Verifier(c.key).Verify(c.signature, c.text), c.valid) << c.message;
  }
}

TEST(Ed25519Verifier, OneVerifierChecksManySignatures) {
  const Ed25519Verifier verifier(kKey2);
  EXPECT_FALSE(verifier.Verify(kSignature1, kMessage2));
  EXPECT_TRUE(verifier.Verify(kSignature2, kMessage2)) << "a refusal leaves no state behind";
}

// Keys on which libgcrypt 1.10 aborts the process: refused when made, never
// handed to the library. Keys just past those limits are taken, and refuse a
// signature of another key.
TEST(Ed25519Verifier, RefusesKeysTheLibraryCannotCheckWith) {
  const struct {
    const char* message;
    const char* key;
    bool refused;
  } cases[] = {
      {"neutral point, y = 1", "0100000000000000000000000000000000000000000000000000000000000000",
       true},
      {"y = 1, sign bit set", "0100000000000000000000000000000000000000000000000000000000000080",
       true},
      {"order 4, y = 0", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 2", "0200000000000000000000000000000000000000000000000000000000000000", true},
      {"y just below 2^192", "ffffffffffffffffffffffffffffffffffffffffffffffff0000000000000000",
       true},
      {"order 2, y = p - 1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       true},
      {"y = 2^192", "0000000000000000000000000000000000000000000000000100000000000000", false},
      {"y = p - 2", "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p, not reduced", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       false},
  };
  for (const auto& c : cases) {
    const Ed25519PublicKeyBytes key = FromHex<32>(c.key);
    if (c.refused) {
      EXPECT_THROW(Ed25519Verifier{key}, platform::CryptoError) << c.message;
    } else {
      EXPECT_FALSE(Ed25519Verifier(key).Verify(kSignature2, kMessage2)) << c.message;
    }
  }
}

}  // namespace
