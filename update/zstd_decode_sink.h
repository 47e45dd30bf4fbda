#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "update/body_check.h"

namespace update {

// Decodes a zstd-compressed body as it arrives and hands the decoded bytes
// to a BodyCheck, so the file is written, bounded and hashed as if it had
// come plain. The compressed bytes are held to their own announced length:
// one byte more than that fails at once, as do data that do not decode, data
// after the end of the frame and a frame that never ends. The check's own
// bound on the decoded length stops a small body that would decode to far
// more (a decompression bomb) as soon as it passes the expected Bytes, with
// no more than one output buffer decoded at a time. Each failure throws
// BodyMismatch.
//
// A patch decodes the same way, with the earlier file it was made from as
// the decoder's reference prefix. The decoder holds at most
// min(2^kPatchWindowLog, Bytes) bytes of output, whatever the frame asks
// for; a frame that needs a larger window does not decode.
class ZstdDecodeSink {
 public:
  // check, and the bytes `prefix` views, must outlive the sink. `what`
  // names the body in the failures' texts ("the compressed copy").
  ZstdDecodeSink(std::int64_t compressed_bytes, BodyCheck& check, std::string_view prefix = {},
                 std::string_view what = "the compressed copy");
  ~ZstdDecodeSink();
  ZstdDecodeSink(const ZstdDecodeSink&) = delete;
  ZstdDecodeSink& operator=(const ZstdDecodeSink&) = delete;

  // The length the response announced, or -1 when it announced none.
  void Announced(std::int64_t length) const;
  void Write(std::string_view piece);
  // After the last piece: the compressed length, the frame's end, then the
  // check's own Finish.
  void Finish();

 private:
  struct Decoder;
  const std::int64_t compressed_bytes_;
  const std::string what_;
  BodyCheck& check_;
  std::unique_ptr<Decoder> decoder_;
  std::int64_t received_ = 0;
  bool frame_ended_ = false;
};

}  // namespace update
