#include "tests/support/environment.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef _WIN32
extern char** environ;
#endif

namespace testing_support {
namespace {

// The C runtime's own copy of the environment, which getenv reads: on Windows
// _putenv_s changes it and the process's (an empty value removes the
// variable there, so no variable is ever set to "").
int SetVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  return _putenv_s(name.c_str(), value.c_str()) == 0 ? 0 : (errno = EINVAL, -1);
#else
  return setenv(name.c_str(), value.c_str(), 1);
#endif
}

int UnsetVariable(const std::string& name) {
#ifdef _WIN32
  return SetVariable(name, "");
#else
  return unsetenv(name.c_str());
#endif
}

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
      SetVariable(name, *value);
    } else {
      UnsetVariable(name);
    }
  }
}

void ScopedEnvironment::Save(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnvironment& ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Save(name);
  if (SetVariable(name, value) != 0) ThrowErrno("setting", name);
  return *this;
}

ScopedEnvironment& ScopedEnvironment::Unset(const std::string& name) {
  Save(name);
  if (UnsetVariable(name) != 0) ThrowErrno("unsetting", name);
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
