#pragma once

#include <string>

#include "platform/ed25519.h"

namespace platform {

// Why an Ed25519 public key must not be trusted, or "" when it may be. A
// trusted key is the canonical encoding of a point of the curve (its y below
// p = 2^255 - 19, and no x of 0 marked negative) that lies in the group of
// prime order L = 2^252 + 27742317777372353535851937790883648493 and is not
// its neutral point: [L]P is the neutral point, P is not. With any other
// key, a point of small order or one with a small-order part, signatures
// verify that no secret key made. The answer names what is wrong, in one
// line of ASCII. Throws CryptoError only when libgcrypt fails.
std::string Ed25519PublicKeyProblem(const Ed25519PublicKeyBytes& public_key);

}  // namespace platform
