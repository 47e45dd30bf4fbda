#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/minisign_format.h"

namespace update {

// Why the second line of a minisign .pub file cannot be a trusted key, or ""
// when it can: it is no minisign public key (ParseMinisignPublicKey), or its
// Ed25519 key is weak (platform::Ed25519PublicKeyProblem), so that anyone
// could make signatures it accepts. One line of ASCII.
std::string TrustedKeyProblem(std::string_view base64_line);

// The keys of these lines, in their order. Throws std::runtime_error naming
// the first line that cannot be a trusted key and why.
std::vector<MinisignPublicKey> TrustedKeysFrom(std::span<const std::string_view> base64_lines);

}  // namespace update
