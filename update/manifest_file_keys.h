#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/digest.h"

namespace update {

// Keys of a manifest section that bind the file's bytes to the signed
// manifest. Older clients read keys by name and pass over these.
inline constexpr char kSha256Key[] = "SHA256";
inline constexpr char kBytesKey[] = "Bytes";

// What a section's value for one of these keys says. An absent key reads as
// empty text, so empty text is kAbsent.
enum class FileKeyState { kAbsent, kValid, kMalformed };

struct Sha256Key {
  FileKeyState state = FileKeyState::kAbsent;
  platform::Sha256Digest digest{};  // meaningful when kValid
};

struct BytesKey {
  FileKeyState state = FileKeyState::kAbsent;
  std::int64_t bytes = 0;  // meaningful when kValid
};

// SHA256: exactly 64 hex digits, upper or lower case, nothing else.
Sha256Key ParseSha256Key(std::string_view value);

// Bytes: the file's exact size as decimal digits, no sign, no spaces, within
// 64 signed bits.
BytesKey ParseBytesKey(std::string_view value);

// A digest as 64 lower-case hex digits, for writing it where a SHA256 value
// is read back.
std::string Sha256Text(const platform::Sha256Digest& digest);

}  // namespace update
