#include "update/zstd_decode_sink.h"

#include <zstd.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "update/compressed_body.h"

namespace update {

struct ZstdDecodeSink::Decoder {
  Decoder() : context(ZSTD_createDCtx()), output(ZSTD_DStreamOutSize()) {
    if (context == nullptr) throw std::bad_alloc();
  }
  ~Decoder() { ZSTD_freeDCtx(context); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  ZSTD_DCtx* context;
  std::vector<char> output;
};

ZstdDecodeSink::ZstdDecodeSink(std::int64_t compressed_bytes, std::int64_t decoded_bytes,
                               Output output, std::string_view prefix, std::string_view what)
    : compressed_bytes_(compressed_bytes),
      what_(what),
      output_(std::move(output)),
      decoder_(std::make_unique<Decoder>()) {
  // No file needs a window larger than itself. A frame that says its
  // content size (every frame the publisher makes) then holds no more than
  // the file; one that does not reserves its window and two blocks.
  const std::size_t limited = ZSTD_DCtx_setParameter(decoder_->context, ZSTD_d_windowLogMax,
                                                     WindowLogReaching(decoded_bytes));
  if (ZSTD_isError(limited)) throw std::bad_alloc();
  if (prefix.empty()) return;
  const std::size_t referenced =
      ZSTD_DCtx_refPrefix(decoder_->context, prefix.data(), prefix.size());
  if (ZSTD_isError(referenced)) {
    throw BodyMismatch(what_ + ": its base cannot be referenced: " + ZSTD_getErrorName(referenced));
  }
}

ZstdDecodeSink::~ZstdDecodeSink() = default;

void ZstdDecodeSink::Announced(std::int64_t length) const {
  if (length >= 0 && length != compressed_bytes_) {
    throw BodyMismatch(what_ + ": announced " + std::to_string(length) + " bytes, expected " +
                       std::to_string(compressed_bytes_));
  }
}

void ZstdDecodeSink::Write(std::string_view piece) {
  received_ += static_cast<std::int64_t>(piece.size());
  if (received_ > compressed_bytes_) {
    throw BodyMismatch(what_ + ": more than the expected " + std::to_string(compressed_bytes_) +
                       " bytes");
  }
  ZSTD_inBuffer input{piece.data(), piece.size(), 0};
  // A full output buffer may leave output held back for the input taken so
  // far, so the decoder is called again even when all of it was taken. Once
  // the frame has ended (0: decoded and all of it handed out), it is not
  // called again: with no input left it would begin to read a next frame
  // and answer how much of its header it wants, no longer 0.
  bool output_full = false;
  while (input.pos < input.size || output_full) {
    if (frame_ended_) throw BodyMismatch(what_ + ": bytes after its end");
    ZSTD_outBuffer output{decoder_->output.data(), decoder_->output.size(), 0};
    const std::size_t left = ZSTD_decompressStream(decoder_->context, &output, &input);
    if (ZSTD_isError(left)) {
      throw BodyMismatch(what_ + " does not decode: " + ZSTD_getErrorName(left));
    }
    if (output.pos != 0) output_(std::string_view(decoder_->output.data(), output.pos));
    frame_ended_ = left == 0;
    output_full = !frame_ended_ && output.pos == output.size;
  }
}

void ZstdDecodeSink::Finish() const {
  if (received_ != compressed_bytes_) {
    throw BodyMismatch(what_ + ": received " + std::to_string(received_) + " bytes, expected " +
                       std::to_string(compressed_bytes_));
  }
  if (!frame_ended_) throw BodyMismatch(what_ + " ends inside its data");
}

}  // namespace update
