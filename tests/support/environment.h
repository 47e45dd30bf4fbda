#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Sets and unsets environment variables of this process for a scope. When
// the object goes, also when an assertion leaves the test early, every
// variable it touched gets back the value it had before, or is unset again
// if it had none. Child processes take a ChildEnvironment instead, so that
// nothing a child needs is changed for the whole test process.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Throw std::system_error when the environment refuses the change.
  ScopedEnvironment& Set(const std::string& name, const std::string& value);
  ScopedEnvironment& Unset(const std::string& name);

 private:
  void Save(const std::string& name);

  // Earlier values in the order they were saved; restored last to first.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole environment a child process starts with.
class ChildEnvironment {
 public:
  // This process's environment as it is now.
  static ChildEnvironment Inherited();

  ChildEnvironment& Set(const std::string& name, const std::string& value);
  ChildEnvironment& Unset(const std::string& name);
  // The variable's value, or "" when it is not set.
  std::string Get(const std::string& name) const;

  // "NAME=value" for every variable, as execve takes them.
  std::vector<std::string> Entries() const;

 private:
  std::map<std::string, std::string> variables_;
};

}  // namespace testing_support
