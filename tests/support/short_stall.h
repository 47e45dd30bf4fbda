#pragma once

#include <chrono>

#include "platform/http_client.h"

namespace testing_support {

// Client timeouts with a stall limit short enough to keep a test of a silent
// server quick, and long enough for a loopback server under the sanitizers
// to answer.
inline platform::HttpTimeouts ShortStall() {
  platform::HttpTimeouts timeouts;
  timeouts.stall = std::chrono::milliseconds(300);
  return timeouts;
}

}  // namespace testing_support
