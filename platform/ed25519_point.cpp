#include "platform/ed25519_point.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/crypto_error.h"
#include "platform/crypto_library.h"

// The check uses libgcrypt's plain modular arithmetic on big numbers, not its
// elliptic-curve code: that code ends the process for some of the very keys
// this check exists to refuse.
namespace platform {
namespace {

struct ReleaseMpi {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, ReleaseMpi>;

Mpi Number(unsigned long value = 0) { return Mpi(gcry_mpi_set_ui(nullptr, value)); }

Mpi Copy(const Mpi& a) { return Mpi(gcry_mpi_copy(a.get())); }

Mpi FromHex(const char* hex) {
  gcry_mpi_t mpi = nullptr;
  const gcry_error_t error = gcry_mpi_scan(&mpi, GCRYMPI_FMT_HEX, hex, 0, nullptr);
  if (error != 0) ThrowCryptoError("gcry_mpi_scan", error);
  return Mpi(mpi);
}

// A number of the field of p = 2^255 - 19 and the curve's constants.
struct Field {
  Mpi p = FromHex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED");
  Mpi order = FromHex("1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED");
  Mpi d;        // -121665 / 121666
  Mpi sqrt_m1;  // a square root of -1: 2^((p - 1) / 4)

  Field() {
    d = Mul(Neg(Number(121665)), Inverse(Number(121666)));
    sqrt_m1 = Pow(Number(2), Shifted(Sub(p, Number(1)), 2));
  }

  Mpi Add(const Mpi& a, const Mpi& b) const {
    Mpi r = Number();
    gcry_mpi_addm(r.get(), a.get(), b.get(), p.get());
    return r;
  }
  Mpi Sub(const Mpi& a, const Mpi& b) const {
    Mpi r = Number();
    gcry_mpi_subm(r.get(), a.get(), b.get(), p.get());
    return r;
  }
  Mpi Mul(const Mpi& a, const Mpi& b) const {
    Mpi r = Number();
    gcry_mpi_mulm(r.get(), a.get(), b.get(), p.get());
    return r;
  }
  Mpi Neg(const Mpi& a) const { return Sub(Number(0), a); }
  Mpi Pow(const Mpi& base, const Mpi& exponent) const {
    Mpi r = Number();
    gcry_mpi_powm(r.get(), base.get(), exponent.get(), p.get());
    return r;
  }
  // a^-1 for a != 0: a^(p - 2).
  Mpi Inverse(const Mpi& a) const { return Pow(a, Sub(p, Number(2))); }
  static Mpi Shifted(const Mpi& a, unsigned int bits) {
    Mpi r = Number();
    gcry_mpi_rshift(r.get(), a.get(), bits);
    return r;
  }
  static bool Equal(const Mpi& a, const Mpi& b) { return gcry_mpi_cmp(a.get(), b.get()) == 0; }
  static bool IsZero(const Mpi& a) { return gcry_mpi_cmp_ui(a.get(), 0) == 0; }
};

struct Point {
  Mpi x;
  Mpi y;
};

// P + Q on -x^2 + y^2 = 1 + d x^2 y^2. The formula is complete: with d not a
// square, no denominator is ever 0, the neutral point and doubling included.
Point Sum(const Field& f, const Point& a, const Point& b) {
  const Mpi t = f.Mul(f.d, f.Mul(f.Mul(a.x, b.x), f.Mul(a.y, b.y)));
  const Mpi x = f.Add(f.Mul(a.x, b.y), f.Mul(a.y, b.x));
  const Mpi y = f.Add(f.Mul(a.y, b.y), f.Mul(a.x, b.x));
  return {f.Mul(x, f.Inverse(f.Add(Number(1), t))), f.Mul(y, f.Inverse(f.Sub(Number(1), t)))};
}

// [n]P, from the highest bit of n down.
Point Multiple(const Field& f, const Mpi& n, const Point& point) {
  Point r{Number(0), Number(1)};
  for (unsigned int bit = gcry_mpi_get_nbits(n.get()); bit-- > 0;) {
    r = Sum(f, r, r);
    if (gcry_mpi_test_bit(n.get(), bit)) r = Sum(f, r, point);
  }
  return r;
}

}  // namespace

std::string Ed25519PublicKeyProblem(const Ed25519PublicKeyBytes& public_key) {
  StartCryptoLibrary();
  const Field f;

  // The encoding: y in little-endian order, the sign of x in the top bit.
  const bool x_negative = (public_key[31] & 0x80) != 0;
  std::array<std::uint8_t, 32> y_big_endian{};
  std::reverse_copy(public_key.begin(), public_key.end(), y_big_endian.begin());
  y_big_endian[0] &= 0x7f;
  gcry_mpi_t scanned = nullptr;
  const gcry_error_t error =
      gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, y_big_endian.data(), y_big_endian.size(), nullptr);
  if (error != 0) ThrowCryptoError("gcry_mpi_scan", error);
  const Mpi y(scanned);
  if (gcry_mpi_cmp(y.get(), f.p.get()) >= 0) {
    return "not a canonical encoding: y is not below 2^255 - 19";
  }

  // x^2 = (y^2 - 1) / (d y^2 + 1); a root, when there is one, is
  // u v^3 (u v^7)^((p - 5) / 8), or that times the root of -1.
  const Mpi y2 = f.Mul(y, y);
  const Mpi u = f.Sub(y2, Number(1));
  const Mpi v = f.Add(f.Mul(f.d, y2), Number(1));
  const Mpi v3 = f.Mul(f.Mul(v, v), v);
  const Mpi uv7 = f.Mul(f.Mul(u, v3), f.Mul(v3, v));
  Mpi x = f.Mul(f.Mul(u, v3), f.Pow(uv7, Field::Shifted(f.Sub(f.p, Number(5)), 3)));
  const Mpi vx2 = f.Mul(v, f.Mul(x, x));
  if (!Field::Equal(vx2, u)) {
    if (!Field::Equal(vx2, f.Neg(u))) return "not a point of the curve";
    x = f.Mul(x, f.sqrt_m1);
  }
  if (Field::IsZero(x) && x_negative) return "not a canonical encoding: x is 0 but marked negative";
  if (gcry_mpi_test_bit(x.get(), 0) != static_cast<int>(x_negative)) x = f.Neg(x);

  const Point point{std::move(x), Copy(y)};
  if (Field::IsZero(point.x) && gcry_mpi_cmp_ui(point.y.get(), 1) == 0) {
    return "the neutral point, of order 1";
  }
  const Point product = Multiple(f, f.order, point);
  if (!Field::IsZero(product.x) || gcry_mpi_cmp_ui(product.y.get(), 1) != 0) {
    return "a point outside the group of prime order (of small order, or with a small-order part)";
  }
  return "";
}

}  // namespace platform
