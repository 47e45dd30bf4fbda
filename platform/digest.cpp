#include "platform/digest.h"

#include <gcrypt.h>

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "platform/crypto_error.h"
#include "platform/crypto_library.h"

namespace platform::detail {

struct DigestContext::Context {
  struct Close {
    void operator()(gcry_md_hd_t open) const { gcry_md_close(open); }
  };
  std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, Close> handle;
  int algorithm = 0;
};

DigestContext::DigestContext(Algorithm algorithm) : context_(std::make_unique<Context>()) {
  StartCryptoLibrary();
  context_->algorithm = algorithm == Algorithm::kSha256 ? GCRY_MD_SHA256 : GCRY_MD_BLAKE2B_512;
  gcry_md_hd_t handle = nullptr;
  if (const gcry_error_t error = gcry_md_open(&handle, context_->algorithm, 0); error != 0) {
    ThrowCryptoError("gcry_md_open", error);
  }
  context_->handle.reset(handle);
}

DigestContext::~DigestContext() = default;

void DigestContext::Update(std::string_view bytes) {
  gcry_md_write(context_->handle.get(), bytes.data(), bytes.size());
}

void DigestContext::Finish(std::uint8_t* out, std::size_t out_size) {
  if (gcry_md_get_algo_dlen(context_->algorithm) != out_size) {
    throw std::logic_error("digest buffer of the wrong size");
  }
  // Reading finalises the digest; the bytes belong to the handle until the
  // reset below.
  const unsigned char* digest = gcry_md_read(context_->handle.get(), context_->algorithm);
  if (digest == nullptr) throw CryptoError("gcry_md_read failed");
  std::memcpy(out, digest, out_size);
  gcry_md_reset(context_->handle.get());
}

}  // namespace platform::detail

namespace platform {

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

Blake2b512Digest Blake2b512Of(std::string_view bytes) {
  Blake2b512 hash;
  hash.Update(bytes);
  return hash.Finish();
}

}  // namespace platform
