#include "update/trusted_comment.h"

#include "update/decimal_text.h"
#include "update/signature_refused.h"

namespace update {
namespace {

// The longest piece of a signed field quoted in a reason.
constexpr std::size_t kMaxQuoted = 64;

[[noreturn]] void Refuse(SignatureCheck check, const std::string& detail) {
  throw SignatureRefused(check, detail);
}

template <typename T>
void SetOnce(std::optional<T>& field, T value, std::string_view name) {
  if (field) Refuse(SignatureCheck::kTrustedComment, "field \"" + std::string(name) + ":\" twice");
  field = value;
}

UnixSeconds ReadTime(std::string_view name, std::string_view value) {
  const auto seconds = ParseDecimal(value);
  if (!seconds) {
    Refuse(SignatureCheck::kTrustedComment,
           std::string(name) + " " + QuotedForReason(value) + " is not unix seconds");
  }
  return *seconds;
}

}  // namespace

std::string QuotedForReason(std::string_view text) {
  std::string out = "\"";
  for (const char c : text.substr(0, kMaxQuoted)) {
    out += c >= 0x20 && c < 0x7f ? c : '?';
  }
  out += text.size() > kMaxQuoted ? "\"..." : "\"";
  return out;
}

TrustedComment ParseTrustedComment(std::string_view text) {
  TrustedComment comment;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\t ");
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 1);
    if (name == "timestamp") {
      SetOnce(comment.timestamp, ReadTime(name, value), name);
    } else if (name == "file") {
      SetOnce(comment.file, value, name);
    } else if (name == "expires") {
      SetOnce(comment.expires, ReadTime(name, value), name);
    }
  }
  if (!comment.timestamp) {
    Refuse(SignatureCheck::kTrustedComment, "trusted comment has no \"timestamp:\" field");
  }
  return comment;
}

}  // namespace update
