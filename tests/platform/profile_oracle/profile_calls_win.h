#pragma once

// The calls of the profile functions that the differential test compares
// with, shared by the oracle program (which serves them to a Linux test) and
// the test built for Windows (which makes them in its own process). The
// buffers are those of the program's INI file object.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oracle_protocol.h"

namespace profile_oracle {

struct ProfileCall {
  uint32_t result = 0;
  std::string bytes;
};

inline ProfileCall CallSectionNames(const std::string& path) {
  std::vector<char> buffer(kSectionNamesBuffer);
  const DWORD count =
      GetPrivateProfileSectionNamesA(buffer.data(), kSectionNamesBuffer, path.c_str());
  return {count, std::string(buffer.data(), count)};
}

inline ProfileCall CallReadString(const std::string& path, const std::string& section,
                                  const std::string& key) {
  std::vector<char> buffer(kValueBuffer);
  const DWORD count = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                               kValueBuffer, path.c_str());
  return {count, std::string(buffer.data(), count)};
}

inline bool CallWriteString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) !=
         FALSE;
}

// Rewrites the file through the profile functions: a section that no file
// of the tests holds is added and then deleted, and each of the two writes
// saves the whole file as the functions render it.
inline bool CallRewrite(const std::string& path) {
  const char* const probe =
      "\x7f"
      "oracle probe";
  const BOOL added = WritePrivateProfileStringA(probe, "k", "v", path.c_str());
  const BOOL removed = WritePrivateProfileStringA(probe, nullptr, nullptr, path.c_str());
  return added && removed;
}

}  // namespace profile_oracle
