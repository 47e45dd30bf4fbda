// Run at configure time by cmake/trusted_key_check.cmake with the keys of
// UPDATER_TRUSTED_KEYS as its arguments. It asks update::TrustedKeyProblem,
// the very code the updater runs on its built-in keys, about each, and
// prints one line "<key>: <problem>" for each key the updater would refuse.
// Exit status 0 when every key may be trusted, 1 otherwise, 2 when the check
// itself failed.
#include <exception>
#include <iostream>
#include <string>

#include "update/trusted_key_check.h"

int main(int argc, char** argv) {
  try {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string problem = update::TrustedKeyProblem(argv[i]);
      if (problem.empty()) continue;
      std::cout << argv[i] << ": " << problem << "\n";
      status = 1;
    }
    return status;
  } catch (const std::exception& failure) {
    std::cout << "the key check failed: " << failure.what() << "\n";
    return 2;
  }
}
