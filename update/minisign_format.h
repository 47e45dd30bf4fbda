#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ed25519.h"
#include "update/signature_refused.h"

namespace update {

// The 8 random bytes that name a minisign key pair, in file order.
using MinisignKeyId = std::array<std::uint8_t, 8>;

// A key id as minisign prints it in its comments: the bytes read as a
// little-endian 64-bit number, in upper-case hex ("FAD96A0AEA60C30C").
std::string KeyIdText(const MinisignKeyId& key_id);

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  platform::Ed25519PublicKeyBytes key{};
};

// The second line of a minisign .pub file: base64 of "Ed", the key id and
// the 32-byte Ed25519 key (56 characters, starting "RW"). Nothing else may
// surround it. nullopt for any other text.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view base64_line);

// Larger signature files are refused unread; a real one is about 300 bytes.
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;

// A .minisig file taken apart. Nothing in it is checked against a key yet.
struct MinisignSignatureFile {
  // "ED": Ed25519 over the BLAKE2b-512 digest of the file; "Ed": the older
  // form, Ed25519 over the file itself.
  std::array<char, 2> algorithm{};
  MinisignKeyId key_id{};
  platform::Ed25519Signature signature{};
  // The bytes of the third line after "trusted comment: ".
  std::string trusted_comment;
  // Ed25519 over signature || trusted_comment.
  platform::Ed25519Signature global_signature{};
};

// Takes a signature file apart: four lines split at LF, each with at most
// one CR dropped from its end, a final LF optional and nothing after it;
// line 1 starts "untrusted comment: ", line 2 is base64 of 74 bytes, line 3
// starts "trusted comment: ", line 4 is base64 of 64 bytes. The size is
// checked first. Throws SignatureRefused (check kSize or kFormat) saying
// which line is wrong; the untrusted bytes themselves are not quoted.
MinisignSignatureFile ParseMinisignSignatureFile(std::string_view file);

}  // namespace update
