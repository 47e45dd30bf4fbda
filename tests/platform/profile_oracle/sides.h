#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/ini_file.h"
#include "tests/platform/profile_oracle/reference.h"

namespace profile_oracle {

enum class Operation { kSectionNames, kRead, kWrite };

// One request about one file's bytes, as both sides get it.
struct Probe {
  std::string file;
  Operation op = Operation::kRead;
  std::string section;
  std::string key;
  std::string value;  // for a write
};

// What a write answers when it failed, in place of the file's bytes.
inline constexpr std::string_view kWriteFailed = "\x01(the write failed)";

// Our IniFile and the reference, asked the same probes. An answer is, for a
// listing, the names each closed by a NUL byte (the reference's form); for a
// read, the value; for a write, the file's bytes after it.
class Sides {
 public:
  explicit Sides(ProfileReference& reference) : reference_(reference) {}

  virtual ~Sides() = default;

  virtual std::string Ours(const Probe& probe);
  std::string Reference(const Probe& probe);
  // The file as the reference's writer renders it: saved again by the
  // profile functions with every value kept. Remembered for further uses.
  std::string Rendered(const std::string& file);

 private:
  struct Placed {
    std::string path;
    std::unique_ptr<platform::IniFile> ours;
  };
  // A file with these bytes, kept for further reads of the same bytes.
  Placed& Place(const std::string& file);
  // A fresh file with these bytes, for a write.
  std::string FreshCopy(const std::string& file);

  ProfileReference& reference_;
  std::map<std::string, Placed> placed_;
  std::map<std::string, std::string> rendered_;
  size_t files_made_ = 0;
};

}  // namespace profile_oracle
