#include "platform/ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "platform/crypto_error.h"
#include "platform/crypto_library.h"

namespace platform {
namespace {

struct ReleaseSexp {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, ReleaseSexp>;

// Numbers of 32 bytes, least significant byte first, as Ed25519 encodes them.
using Bytes32 = std::array<std::uint8_t, 32>;

// a < b for two such numbers.
bool Below(const Bytes32& a, const Bytes32& b) {
  return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// The order of the group, 2^252 + 27742317777372353535851937790883648493.
constexpr Bytes32 kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// A point is encoded as its y coordinate, least significant byte first, with
// the sign of x in the top bit. libgcrypt 1.10 ends the process ("mulm_25519:
// different sizes") instead of answering when y is below 2^192, the neutral
// point's y = 1 among them, or when x is 0 but y is not, at y = p - 1 (the
// point of order 2; p = 2^255 - 19). A key made at random lands there with a
// chance of 2^-63; a typing slip or a crafted key is refused here.
bool EndsTheLibrary(Bytes32 key) {
  key[31] &= 0x7f;
  const auto high = key.begin() + 24;
  if (std::all_of(high, key.end(), [](std::uint8_t b) { return b == 0; })) return true;
  Bytes32 p_minus_1;
  p_minus_1.fill(0xff);
  p_minus_1[0] = 0xec;
  p_minus_1[31] = 0x7f;
  return key == p_minus_1;
}

}  // namespace

struct Ed25519Verifier::Key {
  Sexp handle;
};

Ed25519Verifier::Ed25519Verifier(const Ed25519PublicKeyBytes& public_key)
    : key_(std::make_unique<Key>()) {
  StartCryptoLibrary();
  if (EndsTheLibrary(public_key)) {
    throw CryptoError("an Ed25519 public key whose y is below 2^192 or whose x is 0");
  }
  gcry_sexp_t handle = nullptr;
  const gcry_error_t error =
      gcry_sexp_build(&handle, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(public_key.size()), public_key.data());
  if (error != 0) ThrowCryptoError("gcry_sexp_build", error);
  key_->handle.reset(handle);
}

Ed25519Verifier::~Ed25519Verifier() = default;
Ed25519Verifier::Ed25519Verifier(Ed25519Verifier&&) noexcept = default;
Ed25519Verifier& Ed25519Verifier::operator=(Ed25519Verifier&&) noexcept = default;

bool Ed25519Verifier::Verify(const Ed25519Signature& signature,
                             std::string_view message) const noexcept {
  constexpr int kHalf = 32;
  Bytes32 s{};
  std::copy(signature.begin() + kHalf, signature.end(), s.begin());
  // libgcrypt 1.10 takes S and S plus the group order alike; only one of
  // them is the signature.
  if (!Below(s, kGroupOrder)) return false;
  if (message.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;

  gcry_sexp_t built = nullptr;
  if (gcry_sexp_build(&built, nullptr, "(sig-val(eddsa(r %b)(s %b)))", kHalf, signature.data(),
                      kHalf, signature.data() + kHalf) != 0) {
    return false;
  }
  const Sexp signature_sexp(built);
  // Ed25519 hashes the message with SHA-512 itself; the flag says so.
  if (gcry_sexp_build(&built, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  const Sexp data_sexp(built);
  return gcry_pk_verify(signature_sexp.get(), data_sexp.get(), key_->handle.get()) == 0;
}

}  // namespace platform
