#include "platform/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/crypto_error.h"

namespace platform::detail {

struct DigestContext::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> handle;
  const EVP_MD* md = nullptr;

  void Start() {
    if (EVP_DigestInit_ex(handle.get(), md, nullptr) != 1) {
      ThrowOpensslError("EVP_DigestInit_ex");
    }
  }
};

DigestContext::DigestContext(Algorithm algorithm) : context_(std::make_unique<Context>()) {
  context_->md = algorithm == Algorithm::kSha256 ? EVP_sha256() : EVP_blake2b512();
  context_->handle.reset(EVP_MD_CTX_new());
  if (context_->md == nullptr || !context_->handle) ThrowOpensslError("EVP_MD_CTX_new");
  context_->Start();
}

DigestContext::~DigestContext() = default;

void DigestContext::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->handle.get(), bytes.data(), bytes.size()) != 1) {
    ThrowOpensslError("EVP_DigestUpdate");
  }
}

void DigestContext::Finish(std::uint8_t* out, std::size_t out_size) {
  if (static_cast<std::size_t>(EVP_MD_get_size(context_->md)) != out_size) {
    throw std::logic_error("digest buffer of the wrong size");
  }
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(context_->handle.get(), out, &written) != 1 || written != out_size) {
    ThrowOpensslError("EVP_DigestFinal_ex");
  }
  context_->Start();
}

}  // namespace platform::detail

namespace platform {

Blake2b512Digest Blake2b512Of(std::string_view bytes) {
  Blake2b512 hash;
  hash.Update(bytes);
  return hash.Finish();
}

}  // namespace platform
