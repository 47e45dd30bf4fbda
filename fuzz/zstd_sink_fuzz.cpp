// The zstd sink that decodes compressed copies and patches as they arrive.
// The input chooses a file, how libzstd compresses it (as a copy, or as a
// patch from an earlier version of it) and the pieces in which the frame
// reaches the sink. Files are grown from the input to sizes on both sides of
// multiples of the decoder's 128 KiB output buffer, where a frame's end once
// went unseen.
//
// What must hold: whatever frame libzstd makes of a file, the sink decodes
// it to exactly that file, fed in any pieces, and the frame ends with its
// last byte.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/zstd_decode_sink.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The first byte of input, which it takes away; 0 once input is empty.
std::uint8_t NextByte(std::string_view& input) {
  if (input.empty()) return 0;
  const auto byte = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  return byte;
}

// `seed` repeated to `size` bytes, each round a little different, so that
// the file is neither all one match nor incompressible.
std::string Grown(std::string_view seed, std::size_t size) {
  if (seed.empty()) seed = "ledger";
  std::string bytes;
  bytes.reserve(size);
  for (unsigned round = 0; bytes.size() < size; ++round) {
    bytes.append(seed.substr(0, size - bytes.size()));
    if (!bytes.empty()) bytes.back() = static_cast<char>(round);
  }
  return bytes;
}

// libzstd's frame of `bytes`, with `prefix` as its reference prefix when
// given; the level and whether the frame says its size and carries a
// checksum come from `choice`. Empty when libzstd refuses.
std::string Compressed(const std::string& bytes, const std::string& prefix, std::uint8_t choice) {
  constexpr int kLevels[] = {-5, 1, 3, 6};
  ZSTD_CCtx* context = ZSTD_createCCtx();
  Check(context != nullptr);
  std::size_t result =
      ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevels[choice & 3]);
  const auto set = [&](ZSTD_cParameter parameter, int value) {
    if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(context, parameter, value);
  };
  // A patch says its size, as the publisher's do: one that does not asks for
  // a window over its base as well, more than the file needs, which the
  // sink refuses.
  set(ZSTD_c_contentSizeFlag, prefix.empty() && (choice & 4) != 0 ? 0 : 1);
  set(ZSTD_c_checksumFlag, (choice & 8) != 0 ? 1 : 0);
  if (!prefix.empty()) {
    set(ZSTD_c_enableLongDistanceMatching, (choice & 16) != 0 ? 1 : 0);
    if (!ZSTD_isError(result)) result = ZSTD_CCtx_refPrefix(context, prefix.data(), prefix.size());
  }
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  if (!ZSTD_isError(result)) {
    result = ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size());
  }
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(result)) return {};
  out.resize(result);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint8_t choice = NextByte(input);
  // 0 to 8 times the output buffer, and up to 3 bytes either side of it.
  constexpr std::size_t kBuffer = 128 * 1024;
  const std::size_t buffers = NextByte(input) % 9;
  const int offset = static_cast<int>(NextByte(input) % 7) - 3;
  const std::size_t file_size =
      buffers == 0
          ? input.size()
          : static_cast<std::size_t>(static_cast<std::int64_t>(buffers * kBuffer) + offset);
  const std::uint8_t pieces = NextByte(input);
  const std::string file = Grown(input, file_size);
  // A patch is made from an earlier version: the file with a part of it
  // changed and another cut out.
  std::string base;
  if ((choice & 32) != 0) {
    base = file;
    base.replace(base.size() / 3, base.size() / 5, "an earlier version");
    base.erase(base.size() * 2 / 3, base.size() / 7);
    if (base.empty()) base = "an earlier version";
  }
  const std::string frame = Compressed(file, base, choice);
  if (frame.empty()) return 0;

  std::string decoded;
  update::ZstdDecodeSink sink(
      static_cast<std::int64_t>(frame.size()), static_cast<std::int64_t>(file.size()),
      [&decoded](std::string_view piece) { decoded.append(piece); }, base);
  // Pieces from one byte up to twice the output buffer, some empty, their
  // lengths drawn from the input's choice.
  std::uint32_t state = pieces * 2654435761u + 1;
  std::size_t at = 0;
  while (at < frame.size()) {
    state = state * 1664525u + 1013904223u;
    const std::size_t limits[] = {1, 7, 300, 4096, 2 * kBuffer};
    const std::size_t length = (state >> 8) % (limits[(state >> 28) % 5] + 1);
    const std::string_view piece = std::string_view(frame).substr(at, length);
    sink.Write(piece);
    at += piece.size();
  }
  sink.Finish();
  Check(decoded == file);
  return 0;
}
