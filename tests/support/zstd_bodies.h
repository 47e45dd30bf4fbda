#pragma once

#include <zstd.h>

#include <string>

namespace testing_support {

// Text that compresses well, as most of a program's files do: ledger lines
// that differ with `seed`.
inline std::string Ledger(int rows, int seed) {
  std::string text;
  for (int i = 0; i < rows; ++i) {
    text += "2024-05-" + std::to_string(i % 28 + 1) + ",account " + std::to_string(i % 97) +
            ",amount " + std::to_string((i * seed) % 10007) + "\n";
  }
  return text;
}

// One zstd frame of `bytes`, as a publisher would make it; empty when zstd
// refuses.
inline std::string ZstdFrame(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(size) != 0) return {};
  out.resize(size);
  return out;
}

// One zstd frame of `bytes` made with `base` as the reference prefix, as a
// publisher makes a patch; empty when zstd refuses.
inline std::string ZstdPatch(const std::string& base, const std::string& bytes) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t size = ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  if (ZSTD_isError(size) == 0) size = ZSTD_CCtx_refPrefix(context, base.data(), base.size());
  if (ZSTD_isError(size) == 0) {
    size = ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size());
  }
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size) != 0) return {};
  out.resize(size);
  return out;
}

// A few local edits, as a security fix makes to a library: most of the file
// stays, shifted by what was inserted.
inline std::string Edited(std::string bytes) {
  bytes.insert(bytes.size() / 3, "a fix of a few dozen bytes, inserted here");
  bytes.replace(bytes.size() / 2, 30, "thirty bytes of another kind!!");
  return bytes;
}

}  // namespace testing_support
