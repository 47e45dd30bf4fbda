#pragma once

#include <stdexcept>

namespace platform {

// A file that could not be written; the message names the file's full path.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform
