#include "platform/crypto_library.h"

#include <gcrypt.h>

#include <string>

#include "platform/crypto_error.h"

namespace platform {
namespace {

void Start() {
  // A library older than the headers may lack what the program calls.
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
    throw CryptoError(std::string("libgcrypt ") + gcry_check_version(nullptr) +
                      " is older than " GCRYPT_VERSION ", which this program was built with");
  }
  // The program holds no secrets: it hashes and checks signatures against
  // public keys, and the publisher leaves the secret key to the minisign
  // program, which decrypts it in its own process. So no memory is locked
  // away for keys, which would also need privileges to lock it.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

}  // namespace

void StartCryptoLibrary() {
  // The local static runs Start() once, other threads waiting for it; after
  // a throw, the next call tries again.
  static const bool started = (Start(), true);
  (void)started;
}

}  // namespace platform
