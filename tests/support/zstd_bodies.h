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

}  // namespace testing_support
