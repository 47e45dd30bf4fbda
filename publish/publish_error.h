#pragma once

#include <stdexcept>

namespace publish {

// A failure that ends a command with exit status 1. The message is one line
// per problem, each naming the file or folder it is about.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that does not fit its command: exit status 64, and the way
// to the command's help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace publish
