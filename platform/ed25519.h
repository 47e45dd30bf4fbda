#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/crypto_error.h"

namespace platform {

using Ed25519PublicKeyBytes = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// An Ed25519 public key held by libgcrypt (an owned S-expression), which
// checks signatures made with its secret key. Ed25519 signs the whole message
// in one piece, so a large input is hashed first and its digest is the
// message.
class Ed25519Verifier {
 public:
  // Throws CryptoError when libgcrypt cannot hold the key, and for the keys
  // on which libgcrypt 1.10 ends the process instead of answering (the
  // neutral point, the point of order 2, any y below 2^192).
  explicit Ed25519Verifier(const Ed25519PublicKeyBytes& public_key);
  ~Ed25519Verifier();
  Ed25519Verifier(Ed25519Verifier&&) noexcept;
  Ed25519Verifier& operator=(Ed25519Verifier&&) noexcept;

  // True only when signature is this key's valid signature of message, its
  // scalar S in canonical form (below the group order), as RFC 8032 asks.
  // False for any other answer, a failure inside libgcrypt included; never
  // throws.
  bool Verify(const Ed25519Signature& signature, std::string_view message) const noexcept;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace platform
