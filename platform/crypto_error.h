#pragma once

#include <stdexcept>

namespace platform {

// The crypto library refused a call that cannot fail with valid arguments
// (out of memory, an algorithm it does not offer, a library older than the
// one the program was built with). Carries the library's own reason.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws CryptoError naming the libgcrypt call that failed and the reason its
// error code gives (a gcry_error_t, which is an unsigned int).
[[noreturn]] void ThrowCryptoError(const char* call, unsigned int error);

}  // namespace platform
