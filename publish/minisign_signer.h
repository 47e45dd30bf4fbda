#pragma once

#include <string>
#include <string_view>

#include "update/manifest_signature.h"
#include "update/minisign_format.h"

namespace publish {

// The trusted comment a manifest signed at `now` carries: the timestamp the
// updater's rollback check compares, and the manifest's own file name.
std::string TrustedCommentFor(update::UnixSeconds now);

// Signs `manifest` with the stock minisign tool (program, looked up in PATH)
// and the secret key file, and gives the signature file's bytes. minisign
// runs on this program's terminal, so it asks for the key's password
// itself. The manifest is signed from a copy in a temporary folder of its
// own, removed afterwards. Throws PublishError when minisign cannot be run
// or fails.
std::string SignWithMinisign(std::string_view manifest, const std::string& secret_key,
                             std::string_view trusted_comment,
                             const std::string& program = "minisign");

// The key of a minisign public key file (its "untrusted comment:" line,
// then the base64 line). Throws PublishError naming the file, also for a
// key the updater would not trust (update::TrustedKeyProblem).
update::MinisignPublicKey ReadPublicKeyFile(const std::string& path);

}  // namespace publish
