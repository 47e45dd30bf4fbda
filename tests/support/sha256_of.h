#pragma once

#include <string_view>

#include "platform/digest.h"

namespace testing_support {

// The SHA-256 of bytes held in memory as a whole, for what tests expect.
inline platform::Sha256Digest Sha256Of(std::string_view bytes) {
  platform::Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

}  // namespace testing_support
