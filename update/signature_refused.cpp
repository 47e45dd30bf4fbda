#include "update/signature_refused.h"

namespace update {

const char* SignatureCheckName(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kSize:
      return "size";
    case SignatureCheck::kFormat:
      return "format";
    case SignatureCheck::kAlgorithm:
      return "algorithm";
    case SignatureCheck::kKeyId:
      return "key id";
    case SignatureCheck::kFileSignature:
      return "file signature";
    case SignatureCheck::kCommentSignature:
      return "comment signature";
    case SignatureCheck::kTrustedComment:
      return "trusted comment";
    case SignatureCheck::kFileName:
      return "file name";
    case SignatureCheck::kExpired:
      return "expired";
    case SignatureCheck::kRollback:
      return "rollback";
    case SignatureCheck::kFuture:
      return "future timestamp";
  }
  return "unknown";
}

}  // namespace update
