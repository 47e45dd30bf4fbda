#pragma once

#include <stdexcept>

namespace platform {

// OpenSSL refused a call that cannot fail with valid arguments (out of memory,
// an algorithm missing from the library). Carries OpenSSL's own reason.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws CryptoError naming the OpenSSL call that failed and the reason at
// the head of OpenSSL's error queue; empties that queue, which is per thread,
// so a later failure does not report this one's reason.
[[noreturn]] void ThrowOpensslError(const char* call);

// Empties the calling thread's OpenSSL error queue, for calls whose failure is
// an expected answer rather than an error.
void ClearOpensslErrors() noexcept;

}  // namespace platform
