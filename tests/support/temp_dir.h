#pragma once

#include <set>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  // A fresh directory under `base` instead.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing "/".
  const std::string& path() const { return path_; }
  // The directory with a trailing "/", as a program directory is given.
  std::string dir() const { return path_ + "/"; }
  // path() + "/" + name.
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// Whole-file helpers for fixtures and assertions.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);

// The names of the entries directly in `directory`, to show that a step left
// no stray file behind.
std::set<std::string> EntriesIn(const std::string& directory);
// Every path below `root`, relative to it, directories included.
std::set<std::string> TreeBelow(const std::string& root);

}  // namespace testing_support
