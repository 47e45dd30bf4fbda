#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/crypto_error.h"

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Blake2b512Digest = std::array<std::uint8_t, 64>;

namespace detail {

// One running libgcrypt message digest (an owned gcry_md_hd_t), shared by the
// typed hashes below.
class DigestContext {
 public:
  enum class Algorithm { kSha256, kBlake2b512 };
  explicit DigestContext(Algorithm algorithm);
  ~DigestContext();
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  void Update(std::string_view bytes);
  // Writes exactly out_size bytes; the context then starts over, empty.
  void Finish(std::uint8_t* out, std::size_t out_size);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace detail

// A hash fed piece by piece as the bytes arrive, through libgcrypt (which
// picks the CPU's SHA extensions where it has them). Finish() gives
// the digest of everything fed since construction or the previous Finish().
// Failures throw CryptoError.
template <typename DigestType, detail::DigestContext::Algorithm kAlgorithm>
class StreamingHash {
 public:
  StreamingHash() : context_(kAlgorithm) {}
  void Update(std::string_view bytes) { context_.Update(bytes); }
  DigestType Finish() {
    DigestType digest{};
    context_.Finish(digest.data(), digest.size());
    return digest;
  }

 private:
  detail::DigestContext context_;
};

using Sha256 = StreamingHash<Sha256Digest, detail::DigestContext::Algorithm::kSha256>;
// Unkeyed BLAKE2b with a 64-byte output.
using Blake2b512 = StreamingHash<Blake2b512Digest, detail::DigestContext::Algorithm::kBlake2b512>;

// The digest of bytes held in memory as a whole.
Sha256Digest Sha256Of(std::string_view bytes);
Blake2b512Digest Blake2b512Of(std::string_view bytes);

}  // namespace platform
