#include "platform/ed25519.h"

#include <openssl/evp.h>

#include "platform/crypto_error.h"

namespace platform {
namespace {

struct FreeMdContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Ed25519Verifier::Key {
  struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, Free> handle;
};

Ed25519Verifier::Ed25519Verifier(const Ed25519PublicKeyBytes& public_key)
    : key_(std::make_unique<Key>()) {
  key_->handle.reset(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key_->handle) ThrowOpensslError("EVP_PKEY_new_raw_public_key");
}

Ed25519Verifier::~Ed25519Verifier() = default;
Ed25519Verifier::Ed25519Verifier(Ed25519Verifier&&) noexcept = default;
Ed25519Verifier& Ed25519Verifier::operator=(Ed25519Verifier&&) noexcept = default;

bool Ed25519Verifier::Verify(const Ed25519Signature& signature,
                             std::string_view message) const noexcept {
  const std::unique_ptr<EVP_MD_CTX, FreeMdContext> context(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest: the md argument stays null.
  const bool valid =
      context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_->handle.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A bad signature leaves a reason on the error queue; it is an answer here.
  if (!valid) ClearOpensslErrors();
  return valid;
}

}  // namespace platform
