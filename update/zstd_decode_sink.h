#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "update/body_check.h"

namespace update {

// Decodes one zstd frame as its compressed bytes arrive, in pieces of any
// size, and hands the decoded bytes on to `output` one output buffer at a
// time. The compressed bytes are held to their own announced length: one
// byte more than that fails at once, as do data that do not decode, data
// after the end of the frame and a frame that never ends. `output` may throw
// to stop the decoding; a download's BodyCheck does, as soon as the decoded
// bytes pass the expected Bytes, so that a small body that would decode to
// far more (a decompression bomb) costs no more than one output buffer
// beyond it. Each failure of the sink's own throws BodyMismatch.
//
// A patch decodes the same way, with the earlier file it was made from as
// the decoder's reference prefix.
//
// The decoder's window, the history of decoded bytes it keeps, is at most
// what `decoded_bytes` (the file's Bytes) needs: the smallest power of two
// that holds them, as encoders size windows, and never more than
// kMaxPatchBaseBytes. A frame that asks for a larger one is refused from its
// header, before the decoder reserves anything for it.
class ZstdDecodeSink {
 public:
  using Output = std::function<void(std::string_view decoded)>;

  // The bytes `prefix` views must outlive the sink. `what` names the body in
  // the failures' texts ("the compressed copy").
  ZstdDecodeSink(std::int64_t compressed_bytes, std::int64_t decoded_bytes, Output output,
                 std::string_view prefix = {}, std::string_view what = "the compressed copy");
  ~ZstdDecodeSink();
  ZstdDecodeSink(const ZstdDecodeSink&) = delete;
  ZstdDecodeSink& operator=(const ZstdDecodeSink&) = delete;

  // The length the response announced, or -1 when it announced none.
  void Announced(std::int64_t length) const;
  // Decodes the next piece of the frame; an empty piece does nothing.
  void Write(std::string_view piece);
  // After the last piece: throws unless the compressed bytes had their
  // length and the frame ended with the last of them.
  void Finish() const;

 private:
  struct Decoder;
  const std::int64_t compressed_bytes_;
  const std::string what_;
  const Output output_;
  std::unique_ptr<Decoder> decoder_;
  std::int64_t received_ = 0;
  bool frame_ended_ = false;
};

}  // namespace update
