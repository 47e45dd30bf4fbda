#include "update/manifest_file_keys.h"

#include "update/decimal_text.h"

namespace update {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Sha256Key ParseSha256Key(std::string_view value) {
  Sha256Key key;
  if (value.empty()) return key;
  key.state = FileKeyState::kMalformed;
  if (value.size() != 2 * key.digest.size()) return key;
  for (std::size_t i = 0; i < key.digest.size(); ++i) {
    const int high = HexDigitValue(value[2 * i]);
    const int low = HexDigitValue(value[2 * i + 1]);
    if (high < 0 || low < 0) return key;
    key.digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  key.state = FileKeyState::kValid;
  return key;
}

BytesKey ParseBytesKey(std::string_view value) {
  BytesKey key;
  if (value.empty()) return key;
  const auto bytes = ParseDecimal(value);
  key.state = bytes ? FileKeyState::kValid : FileKeyState::kMalformed;
  key.bytes = bytes.value_or(0);
  return key;
}

std::string Sha256Text(const platform::Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace update
