#pragma once

#include <stdexcept>
#include <string>

namespace update {

// The checks a manifest's signature goes through, in the order they run.
enum class SignatureCheck {
  kSize,              // the signature file is larger than kMaxSignatureFileBytes
  kFormat,            // a line is missing, misplaced, or not of its shape
  kAlgorithm,         // not the prehashed "ED" algorithm (the legacy "Ed" included)
  kKeyId,             // no trusted key has the signature's key id
  kFileSignature,     // the signature does not fit the manifest's bytes
  kCommentSignature,  // the global signature does not fit the trusted comment
  kTrustedComment,    // no timestamp, or a field that is not of its shape
  kFileName,          // "file:" names another file than the manifest
  kExpired,           // "expires:" is not in the future
  kRollback,          // older than the newest manifest accepted, or as old with other bytes
  kFuture,            // too far ahead of the client's clock
};

// A short name of the check for the one-line reason ("rollback").
const char* SignatureCheckName(SignatureCheck check);

// A check that refused a manifest's signature, with what it found. The
// verification turns it into its verdict.
class SignatureRefused : public std::runtime_error {
 public:
  SignatureRefused(SignatureCheck check, const std::string& detail)
      : std::runtime_error(detail), check_(check) {}
  SignatureCheck check() const { return check_; }

 private:
  SignatureCheck check_;
};

}  // namespace update
