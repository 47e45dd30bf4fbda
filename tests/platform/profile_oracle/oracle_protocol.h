#pragma once

// The framing that the profile oracle (a Windows program) and its client
// share. Both ends are byte streams, so every string travels with its length
// and may hold NUL bytes and bytes of any value.
//
// Request:  op (1 byte), then four fields: path, section, key, value.
// Response: result (u32), then one field.
// A field is its length (u32) followed by that many bytes; integers are
// little-endian. Unused fields are empty.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace profile_oracle {

enum Op : char {
  // result: the ANSI code page the oracle runs under.
  kHello = 'H',
  // path -> result: the function's count; field: the name list as returned.
  kSectionNames = 'N',
  // path, section, key -> result: the count; field: the value as returned.
  kReadString = 'R',
  // path, section, key, value -> result: 1 when the write succeeded.
  kWriteString = 'W',
  // path -> result: 1 when done. Has the file rewritten by the profile
  // functions without changing any value, so that it holds their own
  // rendering of its content.
  kRewrite = 'C',
};

// The buffer sizes of the calls, in bytes: those the program's INI file
// object passes, so that the oracle cuts where the reference program cuts.
constexpr uint32_t kValueBuffer = 2048;
constexpr uint32_t kSectionNamesBuffer = 16384;

constexpr int kRequestFields = 4;

inline void AppendU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

inline uint32_t U32At(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

inline void AppendField(std::string& out, std::string_view field) {
  AppendU32(out, static_cast<uint32_t>(field.size()));
  out.append(field);
}

}  // namespace profile_oracle
