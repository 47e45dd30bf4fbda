#include "platform/crypto_error.h"

#include <openssl/err.h>

#include <string>

namespace platform {

void ThrowOpensslError(const char* call) {
  std::string message = std::string(call) + " failed";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  ClearOpensslErrors();
  throw CryptoError(message);
}

void ClearOpensslErrors() noexcept { ERR_clear_error(); }

}  // namespace platform
