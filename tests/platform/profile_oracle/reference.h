#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace profile_oracle {

// The Windows profile functions (the A functions, in code page 936) as the
// differential test asks them, each request on a file named by a path of
// the test program's own system.
class ProfileReference {
 public:
  struct Answer {
    uint32_t result = 0;  // the function's count
    std::string bytes;    // what it put in the caller's buffer
  };

  virtual ~ProfileReference() = default;

  // GetPrivateProfileSectionNamesA with the program's buffer.
  virtual Answer SectionNames(const std::string& path) = 0;
  // GetPrivateProfileStringA with the program's buffer and an empty default.
  virtual Answer ReadString(const std::string& path, std::string_view section,
                            std::string_view key) = 0;
  // WritePrivateProfileStringA; whether it succeeded.
  virtual bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view value) = 0;
  // Has the profile functions save the file again with every value kept.
  virtual bool Rewrite(const std::string& path) = 0;

  // A path for a file of the requests, in a directory of the reference's
  // own that goes with it.
  virtual std::string FilePath(std::string_view name) const = 0;
};

// Starts the reference that this system runs: on Linux the oracle program
// under Wine, on Windows (also under Wine) the functions in this process.
// nullptr, with why in `skip_reason`, when the system cannot run it; throws
// when it was there but did not start, or runs with another code page.
std::unique_ptr<ProfileReference> StartReference(std::string& skip_reason);

}  // namespace profile_oracle
