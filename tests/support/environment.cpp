#include "tests/support/environment.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace testing_support {
namespace {

// Throws errno, taken before the message is built, which may change it.
[[noreturn]] void ThrowErrno(const char* call, const std::string& name) {
  const int error = errno;
  throw std::system_error(error, std::generic_category(), std::string(call) + " " + name);
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
    const auto& [name, value] = *entry;
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void ScopedEnvironment::Save(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnvironment& ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Save(name);
  if (setenv(name.c_str(), value.c_str(), 1) != 0) ThrowErrno("setenv", name);
  return *this;
}

ScopedEnvironment& ScopedEnvironment::Unset(const std::string& name) {
  Save(name);
  if (unsetenv(name.c_str()) != 0) ThrowErrno("unsetenv", name);
  return *this;
}

ChildEnvironment ChildEnvironment::Inherited() {
  ChildEnvironment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.variables_.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

ChildEnvironment& ChildEnvironment::Set(const std::string& name, const std::string& value) {
  variables_[name] = value;
  return *this;
}

ChildEnvironment& ChildEnvironment::Unset(const std::string& name) {
  variables_.erase(name);
  return *this;
}

std::string ChildEnvironment::Get(const std::string& name) const {
  const auto found = variables_.find(name);
  return found == variables_.end() ? std::string() : found->second;
}

std::vector<std::string> ChildEnvironment::Entries() const {
  std::vector<std::string> entries;
  entries.reserve(variables_.size());
  for (const auto& [name, value] : variables_) {
    std::string entry = name;
    entry.append("=").append(value);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace testing_support
