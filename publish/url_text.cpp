#include "publish/url_text.h"

#include <charconv>

namespace publish {
namespace {

// One hex digit's value, or -1.
int HexValue(char c) {
  int value = -1;
  std::from_chars(&c, &c + 1, value, 16);
  return value;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ParseBaseUrl(std::string_view text) {
  std::size_t host_begin = 0;
  if (StartsWithIgnoringCase(text, "http://")) {
    host_begin = 7;
  } else if (StartsWithIgnoringCase(text, "https://")) {
    host_begin = 8;
  } else {
    return std::nullopt;
  }
  const std::size_t host_end = std::min(text.find('/', host_begin), text.size());
  if (host_end == host_begin) return std::nullopt;  // no host
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7f || c == '\\' || c == '?' || c == '#') return std::nullopt;
    if (c == '%' &&
        (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)) {
      return std::nullopt;
    }
    if (i >= host_begin && i < host_end && (c == '@' || c == '%')) return std::nullopt;
  }
  std::string base(text);
  if (base.back() != '/') base += '/';
  return base;
}

std::string PercentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace publish
