// A manifest's detached signature and its trusted comment, both from the
// network. The input is taken three ways: as a whole .minisig, as the
// trusted comment spliced into a valid one, and as a trusted comment alone.
// Whatever it holds, nothing crashes, every refusal is one line of printable
// ASCII, and nothing but the genuine signature is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest_signature.h"
#include "update/minisign_format.h"
#include "update/signature_refused.h"
#include "update/trusted_comment.h"

namespace {

// A manifest, the public key and the .minisig that minisign made for it with
// a throwaway key.
constexpr std::string_view kManifest =
    "[qv]\r\nName=qv.exe\r\nDate=2024-05-01\r\nSize=34.1 KB\r\n"
    "URL=https://example.invalid/qv.exe\r\n";
constexpr std::string_view kKey = "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f";
constexpr std::string_view kSignatureLines[] = {
    "untrusted comment: signature from minisign secret key\n",
    "RUQMw2DqCmrZ+sDF2VzdG1yLV1pSUVN5CSYAeq73lZEyW6Nly1v9NYE0Vlu89idKOAJ6Vh7gpsHx74mYsnBDNsnerhbaK"
    "q7apgk=\n",
    "trusted comment: ",
    "\n"
    "t4JLTbDVROlT8q7F5BO4zMEJQlHwyf0dh7PBJ1X9nA/adp0/N5EM8LUFyvTuJCRFsiQArJF0dcY+o4khGe/aDA==\n",
};
constexpr std::string_view kTrustedComment = "timestamp:1715000000\tseq:42\tfile:qv_update.txt";
constexpr update::UnixSeconds kSigned = 1715000000;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsOneLineOfPrintableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return !text.empty();
}

std::string WithTrustedComment(std::string_view comment) {
  return std::string(kSignatureLines[0]) + std::string(kSignatureLines[1]) +
         std::string(kSignatureLines[2]) + std::string(comment) + std::string(kSignatureLines[3]);
}

update::SignatureVerdict Verify(std::string_view signature_file,
                                const std::optional<update::NewestAccepted>& newest) {
  static const std::vector<update::MinisignPublicKey> keys = {
      *update::ParseMinisignPublicKey(kKey)};
  update::SignatureVerdict verdict =
      update::VerifyManifestSignature(kManifest, signature_file, keys, newest, kSigned);
  Check(IsOneLineOfPrintableAscii(verdict.reason));
  if (verdict.accepted()) Check(verdict.key_id && verdict.timestamp);
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte, when there is one, picks what was accepted before.
  std::optional<update::NewestAccepted> newest;
  if (size > 0 && data[0] % 3 == 1) newest = update::NewestAccepted{kSigned + data[0] % 5, {}};

  // The input as a whole signature file: parsed or refused for its shape,
  // and accepted only when it carries the genuine signatures and comment.
  try {
    const update::MinisignSignatureFile parsed = update::ParseMinisignSignatureFile(input);
    Check(parsed.trusted_comment.find('\n') == std::string::npos);
    Check(size <= update::kMaxSignatureFileBytes);
  } catch (const update::SignatureRefused& refused) {
    Check(refused.check() == update::SignatureCheck::kSize ||
          refused.check() == update::SignatureCheck::kFormat);
    Check(IsOneLineOfPrintableAscii(refused.what()));
  }
  const update::SignatureVerdict whole = Verify(input, newest);
  if (whole.accepted()) {
    const update::MinisignSignatureFile parsed = update::ParseMinisignSignatureFile(input);
    Check(parsed.trusted_comment == kTrustedComment);
    Check(*whole.timestamp == kSigned);
  }

  // The input as the trusted comment of the genuine signature: the global
  // signature refuses every comment but the signed one (the line's one CR
  // before its end is not part of it).
  const update::SignatureVerdict spliced = Verify(WithTrustedComment(input), newest);
  const std::string_view line = input.ends_with('\r') ? input.substr(0, size - 1) : input;
  Check(spliced.accepted() ==
        (line == kTrustedComment && (!newest || newest->timestamp <= kSigned)));

  // The input as a trusted comment read on its own.
  try {
    const update::TrustedComment comment = update::ParseTrustedComment(input);
    Check(comment.timestamp.has_value());
    Check(*comment.timestamp >= 0);
    if (comment.file) {
      Check(comment.file->data() >= input.data() &&
            comment.file->data() + comment.file->size() <= input.data() + input.size());
      Check(comment.file->find_first_of("\t ") == std::string_view::npos);
    }
  } catch (const update::SignatureRefused& refused) {
    Check(refused.check() == update::SignatureCheck::kTrustedComment);
    Check(IsOneLineOfPrintableAscii(refused.what()));
  }
  return 0;
}
