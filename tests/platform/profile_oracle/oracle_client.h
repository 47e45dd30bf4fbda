#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/platform/profile_oracle/reference.h"
#include "tests/support/temp_dir.h"

namespace profile_oracle {

// The Wine loader that runs 64-bit Windows programs, or nothing when Wine is
// not installed. PROFILE_ORACLE_WINE names it explicitly; otherwise it is
// looked for as wine64 on the PATH and where Debian installs it.
std::optional<std::string> FindWineLoader();

// A fresh directory for the files of the requests, removed with everything
// in it when the object goes. It is made in memory (/dev/shm) where the
// system has that: our writer flushes every write to the disk, which costs
// milliseconds and tells nothing about the bytes compared.
class FilesDir {
 public:
  FilesDir();
  ~FilesDir();
  FilesDir(const FilesDir&) = delete;
  FilesDir& operator=(const FilesDir&) = delete;
  // path + "/" + name.
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// The profile oracle running under Wine, in a Wine prefix of its own that is
// made in a temporary directory and removed with the object. Wine starts
// once; each call is one request and its answer over the oracle's pipes.
//
// The oracle runs with the ANSI code page 936: Wine derives its code page
// from the locale name in LC_ALL, whether or not the C library has that
// locale installed. Start checks it.
class WineOracle : public ProfileReference {
 public:
  // Starts the oracle program `exe` with the loader `wine`. Throws when it
  // does not answer, or answers with another code page, giving what Wine
  // printed.
  WineOracle(const std::string& wine, const std::string& exe);
  ~WineOracle() override;
  WineOracle(const WineOracle&) = delete;
  WineOracle& operator=(const WineOracle&) = delete;

  // `path` is a path of this system; the oracle is given its Windows form.
  Answer SectionNames(const std::string& path) override;
  Answer ReadString(const std::string& path, std::string_view section,
                    std::string_view key) override;
  bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) override;
  bool Rewrite(const std::string& path) override;

  // In a directory removed with the oracle.
  std::string FilePath(std::string_view name) const override { return files_.File(name); }

 private:
  Answer Ask(char op, const std::string& path, std::string_view section = {},
             std::string_view key = {}, std::string_view value = {});
  // What Wine wrote to its standard error so far, for failure messages.
  std::string WineOutput() const;
  void Stop();

  testing_support::TempDir home_;  // the Wine prefix and Wine's own output
  FilesDir files_;                 // the files the requests name
  std::string wine_;
  pid_t pid_ = -1;
  int to_oracle_ = -1;
  int from_oracle_ = -1;
};

}  // namespace profile_oracle
