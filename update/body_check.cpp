#include "update/body_check.h"

#include <string>

namespace update {

BodyCheck::BodyCheck(const ExpectedBody& expected, platform::ReplacementFile& file)
    : expected_(expected), file_(file), held_before_(file.size()), received_(held_before_) {
  if (expected_.sha256) {
    // What the file holds already is read back and hashed first.
    if (received_ == 0 && expected_.bytes && *expected_.bytes <= kHashAsReceivedBytes) {
      hash_as_received_.emplace();
    } else {
      hash_behind_.emplace(file_.directory(), file_.temporary_name());
      if (received_ > 0) hash_behind_->Written(received_);
    }
  }
  if (expected_.bytes) WriteBehindFor(*expected_.bytes);
}

void BodyCheck::WriteBehindFor(std::int64_t length) {
  length_ = length;
  if (length <= kWrittenAsReceivedBytes) return;
  write_behind_.emplace([&file = file_](std::string_view bytes) { file.Write(bytes); },
                        [this](std::int64_t written) {
                          if (hash_behind_) hash_behind_->Written(held_before_ + written);
                        });
}

void BodyCheck::Announced(std::int64_t length) {
  if (expected_.bytes && length >= 0 && length != *expected_.bytes) {
    throw BodyMismatch("announced " + std::to_string(length) + " bytes, expected " +
                       std::to_string(*expected_.bytes));
  }
  if (length_ < 0 && length >= 0 && received_ == 0) WriteBehindFor(length);
}

void BodyCheck::Write(std::string_view piece) {
  const std::int64_t after = received_ + static_cast<std::int64_t>(piece.size());
  if (expected_.bytes && after > *expected_.bytes) {
    throw BodyMismatch("more than the expected " + std::to_string(*expected_.bytes) + " bytes");
  }
  if (write_behind_) {
    // Its writer tells the hash what was written.
    write_behind_->Write(piece);
    received_ = after;
    if (received_ == length_) write_behind_->Close();
    return;
  }
  file_.Write(piece);
  received_ = after;
  if (hash_as_received_) hash_as_received_->Update(piece);
  if (hash_behind_) hash_behind_->Written(received_);
}

void BodyCheck::Flush() {
  if (write_behind_) write_behind_->Flush();
}

void BodyCheck::Finish() {
  Flush();
  if (expected_.bytes && received_ != *expected_.bytes) {
    throw BodyMismatch("received " + std::to_string(received_) + " bytes, expected " +
                       std::to_string(*expected_.bytes));
  }
  if (!expected_.sha256) return;
  const platform::Sha256Digest digest =
      hash_as_received_ ? hash_as_received_->Finish() : hash_behind_->Finish();
  if (digest != *expected_.sha256) throw BodyMismatch("SHA-256 differs");
}

}  // namespace update
