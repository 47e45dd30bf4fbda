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

// One zstd frame of `bytes`, with `prefix` as its reference prefix when
// given, made as a stream of unknown length: it does not say its content
// size, and its window is 2^window_log whatever the bytes need. Empty when
// zstd refuses.
inline std::string ZstdStreamFrame(const std::string& bytes, int window_log,
                                   const std::string& prefix = "") {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  std::string out(ZSTD_compressBound(bytes.size()) + ZSTD_CStreamOutSize(), '\0');
  ZSTD_outBuffer sink{out.data(), out.size(), 0};
  ZSTD_inBuffer source{bytes.data(), bytes.size(), 0};
  std::size_t result = ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  if (ZSTD_isError(result) == 0 && !prefix.empty()) {
    result = ZSTD_CCtx_refPrefix(context, prefix.data(), prefix.size());
  }
  // Given all at once with ZSTD_e_end, the length would be known.
  if (ZSTD_isError(result) == 0) {
    result = ZSTD_compressStream2(context, &sink, &source, ZSTD_e_continue);
  }
  while (ZSTD_isError(result) == 0) {
    result = ZSTD_compressStream2(context, &sink, &source, ZSTD_e_end);
    if (result == 0) break;
  }
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(result) != 0) return {};
  out.resize(sink.pos);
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
