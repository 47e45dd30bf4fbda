#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// A body of `size` bytes that holds every byte value, NULs included, in an
// order that does not repeat every 256 bytes, so that a byte lost, doubled or
// moved anywhere in a transfer over several receive buffers shows.
std::string BinaryBody(std::size_t size);

}  // namespace testing_support
