#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// A file that could not be written; the message names the file's full path.
// The reason, when known, says what the system answered (that another
// program holds the file, say), for the reasons a front end logs beside the
// message.
class WriteError : public std::runtime_error {
 public:
  explicit WriteError(const std::string& message, std::string reason = {})
      : std::runtime_error(message), reason_(std::move(reason)) {}

  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

}  // namespace platform
