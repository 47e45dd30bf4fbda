#include "update/minisign_format.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "update/base64.h"

namespace update {
namespace {

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
// Algorithm, key id and key or signature, in bytes.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

[[noreturn]] void ThrowFormat(const std::string& what) {
  throw SignatureRefused(SignatureCheck::kFormat, "signature file malformed: " + what);
}

// The four lines, each without its LF and at most one CR before it.
std::vector<std::string_view> SplitLines(std::string_view file) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
  }
  return lines;
}

std::vector<std::uint8_t> DecodeLine(std::string_view line, std::size_t bytes, int number) {
  auto decoded = DecodeBase64(line);
  if (!decoded || decoded->size() != bytes) {
    ThrowFormat("line " + std::to_string(number) + " is not base64 of " + std::to_string(bytes) +
                " bytes");
  }
  return std::move(*decoded);
}

template <std::size_t N>
std::array<std::uint8_t, N> Slice(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

}  // namespace

std::string KeyIdText(const MinisignKeyId& key_id) {
  std::string text;
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", *byte);
    text += hex;
  }
  return text;
}

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view base64_line) {
  const auto bytes = DecodeBase64(base64_line);
  if (!bytes || bytes->size() != kPublicKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::nullopt;
  }
  return MinisignPublicKey{Slice<8>(*bytes, 2), Slice<32>(*bytes, 10)};
}

MinisignSignatureFile ParseMinisignSignatureFile(std::string_view file) {
  if (file.size() > kMaxSignatureFileBytes) {
    throw SignatureRefused(SignatureCheck::kSize,
                           "signature file has " + std::to_string(file.size()) +
                               " bytes, more than " + std::to_string(kMaxSignatureFileBytes));
  }
  const std::vector<std::string_view> lines = SplitLines(file);
  if (lines.size() != 4) {
    ThrowFormat(std::to_string(lines.size()) + " lines instead of 4");
  }
  if (!lines[0].starts_with(kUntrustedCommentPrefix)) {
    ThrowFormat("line 1 does not start with \"untrusted comment: \"");
  }
  if (!lines[2].starts_with(kTrustedCommentPrefix)) {
    ThrowFormat("line 3 does not start with \"trusted comment: \"");
  }
  const auto signature_line = DecodeLine(lines[1], kSignatureLineBytes, 2);
  const auto global_signature = DecodeLine(lines[3], kGlobalSignatureBytes, 4);

  MinisignSignatureFile parsed;
  parsed.algorithm = {static_cast<char>(signature_line[0]), static_cast<char>(signature_line[1])};
  parsed.key_id = Slice<8>(signature_line, 2);
  parsed.signature = Slice<64>(signature_line, 10);
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  parsed.global_signature = Slice<64>(global_signature, 0);
  return parsed;
}

}  // namespace update
