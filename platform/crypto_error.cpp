#include "platform/crypto_error.h"

#include <gcrypt.h>

#include <string>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<gcry_error_t, unsigned int>);

void ThrowCryptoError(const char* call, unsigned int error) {
  throw CryptoError(std::string(call) + " failed: " + gcry_strerror(error));
}

}  // namespace platform
