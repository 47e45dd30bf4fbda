#include "update/manifest_signature.h"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "tests/support/minisign_tool.h"

namespace {

using testing_support::MinisignKeyPair;
using update::MinisignPublicKey;
using update::SignatureCheck;
using update::SignatureVerdict;
using update::UnixSeconds;

// The facts sheet's test vector: a manifest, the public key and the
// .minisig that minisign made for it with a throwaway secret key.
const std::string kManifest =
    "[qv]\r\nName=qv.exe\r\nDate=2024-05-01\r\nSize=34.1 "
    "KB\r\nURL=https://example.invalid/qv.exe\r\n";
constexpr char kVectorKey[] = "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f";
const std::string kVectorSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQMw2DqCmrZ+sDF2VzdG1yLV1pSUVN5CSYAeq73lZEyW6Nly1v9NYE0Vlu89idKOAJ6Vh7gpsHx74mYsnBDNsnerhbaK"
    "q7apgk=\n"
    "trusted comment: timestamp:1715000000\tseq:42\tfile:qv_update.txt\n"
    "t4JLTbDVROlT8q7F5BO4zMEJQlHwyf0dh7PBJ1X9nA/adp0/N5EM8LUFyvTuJCRFsiQArJF0dcY+o4khGe/aDA==\n";
constexpr UnixSeconds kSigned = 1715000000;
constexpr UnixSeconds kDay = 24 * 60 * 60;

MinisignPublicKey Key(std::string_view line) {
  const auto key = update::ParseMinisignPublicKey(line);
  if (!key) throw std::invalid_argument("not a public key: " + std::string(line));
  return *key;
}

// The newest manifest accepted before.
using Remembered = std::optional<update::NewestAccepted>;

SignatureVerdict Verify(std::string_view manifest, std::string_view signature,
                        const std::vector<MinisignPublicKey>& trusted, UnixSeconds now,
                        const Remembered& remembered = std::nullopt) {
  return update::VerifyManifestSignature(manifest, signature, trusted, remembered, now);
}

std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(file.substr(start, end - start));
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string file;
  for (const std::string& line : lines) file += line + end;
  return file;
}

std::string WithLine(const std::string& file, std::size_t index, const std::string& line) {
  auto lines = Lines(file);
  lines.at(index) = line;
  return Join(lines);
}

std::string WithoutLine(const std::string& file, std::size_t index) {
  auto lines = Lines(file);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  return Join(lines);
}

std::string Truncated(const std::string& file, std::size_t index, std::size_t length) {
  return WithLine(file, index, Lines(file).at(index).substr(0, length));
}

// Pads the untrusted comment, which nothing signs, to a file of `size` bytes.
std::string PaddedTo(const std::string& file, std::size_t size) {
  auto lines = Lines(file);
  lines[0] += std::string(size - file.size(), 'x');
  return Join(lines);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ManifestSignature, TheTestVectorPasses) {
  const struct {
    const char* message;
    std::string signature;
  } cases[] = {
      {"as published", kVectorSignature},
      {"CRLF line ends", Join(Lines(kVectorSignature), "\r\n")},
      {"no final line end", kVectorSignature.substr(0, kVectorSignature.size() - 1)},
      {"untrusted comment edited", WithLine(kVectorSignature, 0, "untrusted comment: anything")},
  };
  for (const auto& c : cases) {
    const SignatureVerdict verdict = Verify(kManifest, c.signature, {Key(kVectorKey)}, kSigned);
    EXPECT_TRUE(verdict.accepted()) << c.message << ": " << verdict.reason;
    EXPECT_EQ(verdict.reason,
              "manifest signature accepted (key FAD96A0AEA60C30C, timestamp 1715000000)")
        << c.message;
    EXPECT_EQ(verdict.timestamp, kSigned) << c.message;
    ASSERT_TRUE(verdict.key_id.has_value()) << c.message;
    EXPECT_EQ(update::KeyIdText(*verdict.key_id), "FAD96A0AEA60C30C") << c.message;
  }
}

// The reason is the line the window shows: it names the check, the key id,
// the timestamp and the figures compared.
TEST(ManifestSignature, TheReasonSaysWhichCheckFailedUnderWhichKeyAndTimestamp) {
  const MinisignKeyPair other;
  const std::vector<MinisignPublicKey> vector_key = {Key(kVectorKey)};
  const MinisignPublicKey other_key = Key(other.public_key_line());
  const struct {
    std::string signature;
    std::vector<MinisignPublicKey> trusted;
    UnixSeconds now;
    Remembered remembered;
    std::string reason;
  } cases[] = {
      {kVectorSignature, vector_key, kSigned, update::NewestAccepted{kSigned + 1, std::nullopt},
       "manifest signature refused (rollback): older than 1715000001, the newest accepted before "
       "(key FAD96A0AEA60C30C, timestamp 1715000000)"},
      {kVectorSignature, vector_key, kSigned,
       update::NewestAccepted{kSigned, platform::Sha256Of("another manifest")},
       "manifest signature refused (rollback): signed in the same second as the manifest "
       "accepted before, with other bytes (key FAD96A0AEA60C30C, timestamp 1715000000)"},
      {kVectorSignature,
       vector_key,
       kSigned - kDay - 1,
       {},
       "manifest signature refused (future timestamp): more than 86400 seconds ahead of this "
       "computer's clock, now 1714913599 (key FAD96A0AEA60C30C, timestamp 1715000000)"},
      {kVectorSignature,
       {other_key},
       kSigned,
       {},
       "manifest signature refused (key id): no trusted key has this key id (trusted: " +
           update::KeyIdText(other_key.key_id) +
           "); the site is signed with a key this updater was not built to trust, as after the "
           "vendor changed keys: an updater that trusts it comes with a newer installer of the "
           "application (key FAD96A0AEA60C30C)"},
      {Truncated(kVectorSignature, 3, 80),
       vector_key,
       kSigned,
       {},
       "manifest signature refused (format): signature file malformed: line 4 is not base64 of "
       "64 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Verify(kManifest, c.signature, c.trusted, c.now, c.remembered).reason, c.reason);
  }
}

// Key pairs made and used by the stock minisign tool, as a vendor does.
struct Vendors {
  MinisignKeyPair a, b, untrusted;
};
const Vendors& TheVendors() {
  static const Vendors vendors;
  return vendors;
}

TEST(ManifestSignature, AcceptsWhatMinisignSignsWithItsDefaultTrustedComment) {
  const MinisignKeyPair& vendor = TheVendors().a;
  const std::string signature = vendor.Sign(kManifest, std::nullopt);
  const UnixSeconds now = std::time(nullptr);
  const SignatureVerdict verdict =
      Verify(kManifest, signature, {Key(vendor.public_key_line())}, now);
  EXPECT_TRUE(verdict.accepted()) << verdict.reason << "\n" << signature;
  ASSERT_TRUE(verdict.timestamp.has_value());
  EXPECT_LE(*verdict.timestamp, now) << "the signer's clock, read before ours";
  EXPECT_GT(*verdict.timestamp, now - 60);
}

TEST(ManifestSignature, RefusesEveryTamperingAndEveryBrokenTimeRule) {
  const Vendors& vendors = TheVendors();
  const MinisignPublicKey a = Key(vendors.a.public_key_line());
  const MinisignPublicKey b = Key(vendors.b.public_key_line());
  const std::string comment = "timestamp:1715000000\tseq:42\tfile:qv_update.txt";
  const std::string valid = vendors.a.Sign(kManifest, comment);
  const std::string older_manifest = Replaced(kManifest, "2024-05-01", "2024-04-01");
  const std::string older = vendors.a.Sign(older_manifest, "timestamp:1714000000\tseq:41");
  const auto signed_a = [&](const std::string& trusted_comment) {
    return vendors.a.Sign(kManifest, trusted_comment);
  };
  std::string flipped = kManifest;
  flipped[10] ^= 0x01;
  const MinisignPublicKey b_under_a_id{a.key_id, b.key};

  const struct Case {
    const char* message;
    std::string signature;
    std::optional<SignatureCheck> refused_by;
    std::string manifest = kManifest;
    std::vector<MinisignPublicKey> trusted;
    UnixSeconds now = kSigned + 60;
    Remembered remembered = {};
  } cases[] = {
      {"valid", valid, std::nullopt, kManifest, {a}},
      {"one manifest bit flipped", valid, SignatureCheck::kFileSignature, flipped, {a}},
      {"a byte appended", valid, SignatureCheck::kFileSignature, kManifest + "\n", {a}},
      {"trusted comment edited",
       Replaced(valid, "seq:42", "seq:43"),
       SignatureCheck::kCommentSignature,
       kManifest,
       {a}},
      {"trusted comment and global signature of an older signature spliced in",
       WithLine(WithLine(valid, 2, Lines(older)[2]), 3, Lines(older)[3]),
       SignatureCheck::kCommentSignature,
       kManifest,
       {a}},
      {"an older manifest's whole signature",
       older,
       SignatureCheck::kFileSignature,
       kManifest,
       {a}},
      {"unknown key id",
       vendors.untrusted.Sign(kManifest, comment),
       SignatureCheck::kKeyId,
       kManifest,
       {a, b}},
      {"second trusted key (rotation)",
       vendors.b.Sign(kManifest, comment),
       std::nullopt,
       kManifest,
       {a, b}},
      {"signed by the new key before the client has it",
       vendors.b.Sign(kManifest, comment),
       SignatureCheck::kKeyId,
       kManifest,
       {a}},
      {"another key's bytes under the trusted key id",
       valid,
       SignatureCheck::kFileSignature,
       kManifest,
       {b_under_a_id}},
      {"legacy Ed",
       vendors.a.Sign(kManifest, comment, /*legacy=*/true),
       SignatureCheck::kAlgorithm,
       kManifest,
       {a}},

      {"line 1 truncated", Truncated(valid, 0, 10), SignatureCheck::kFormat, kManifest, {a}},
      {"line 2 truncated", Truncated(valid, 1, 99), SignatureCheck::kFormat, kManifest, {a}},
      {"line 3 truncated in its prefix",
       Truncated(valid, 2, 10),
       SignatureCheck::kFormat,
       kManifest,
       {a}},
      {"line 3 truncated in the comment",
       Truncated(valid, 2, 30),
       SignatureCheck::kCommentSignature,
       kManifest,
       {a}},
      {"line 4 truncated", Truncated(valid, 3, 87), SignatureCheck::kFormat, kManifest, {a}},
      {"line 1 missing", WithoutLine(valid, 0), SignatureCheck::kFormat, kManifest, {a}},
      {"line 2 missing", WithoutLine(valid, 1), SignatureCheck::kFormat, kManifest, {a}},
      {"line 3 missing", WithoutLine(valid, 2), SignatureCheck::kFormat, kManifest, {a}},
      {"line 4 missing", WithoutLine(valid, 3), SignatureCheck::kFormat, kManifest, {a}},
      {"a fifth line", valid + "\n", SignatureCheck::kFormat, kManifest, {a}},
      {"empty", "", SignatureCheck::kFormat, kManifest, {a}},
      {"exactly 4 KiB", PaddedTo(valid, 4096), std::nullopt, kManifest, {a}},
      {"over 4 KiB", PaddedTo(valid, 4097), SignatureCheck::kSize, kManifest, {a}},

      {"only a timestamp", signed_a("timestamp:1715000000"), std::nullopt, kManifest, {a}},
      {"missing timestamp",
       signed_a("seq:42\tfile:qv_update.txt"),
       SignatureCheck::kTrustedComment,
       kManifest,
       {a}},
      {"empty timestamp",
       signed_a("timestamp:\tfile:qv_update.txt"),
       SignatureCheck::kTrustedComment,
       kManifest,
       {a}},
      {"negative timestamp",
       signed_a("timestamp:-1715000000"),
       SignatureCheck::kTrustedComment,
       kManifest,
       {a}},
      {"timestamp beyond 64 bits",
       signed_a("timestamp:9223372036854775808"),
       SignatureCheck::kTrustedComment,
       kManifest,
       {a}},
      {"two timestamps",
       signed_a("timestamp:1715000000\ttimestamp:1715000001"),
       SignatureCheck::kTrustedComment,
       kManifest,
       {a}},
      {"fields separated by spaces",
       signed_a("timestamp:1715000000 file:qv_update.txt"),
       std::nullopt,
       kManifest,
       {a}},
      {"wrong file:",
       signed_a("timestamp:1715000000\tfile:qv_update.txt.bak"),
       SignatureCheck::kFileName,
       kManifest,
       {a}},
      {"wrong file: after a space",
       signed_a("timestamp:1715000000 file:other.txt"),
       SignatureCheck::kFileName,
       kManifest,
       {a}},
      {"empty file:",
       signed_a("timestamp:1715000000\tfile:"),
       SignatureCheck::kFileName,
       kManifest,
       {a}},
      {"expired",
       signed_a("timestamp:1715000000\texpires:1715000030"),
       SignatureCheck::kExpired,
       kManifest,
       {a}},
      {"expires now",
       signed_a("timestamp:1715000000\texpires:1715000060"),
       SignatureCheck::kExpired,
       kManifest,
       {a}},
      {"expires a second from now",
       signed_a("timestamp:1715000000\texpires:1715000061"),
       std::nullopt,
       kManifest,
       {a}},
      {"expires not a number",
       signed_a("timestamp:1715000000\texpires:soon"),
       SignatureCheck::kTrustedComment,
       kManifest,
       {a}},

      {"rollback",
       valid,
       SignatureCheck::kRollback,
       kManifest,
       {a},
       kSigned + 60,
       update::NewestAccepted{kSigned + 1, platform::Sha256Of(kManifest)}},
      {"older than a newer manifest another trusted key signed",
       valid,
       SignatureCheck::kRollback,
       kManifest,
       {a, b},
       kSigned + 60,
       update::NewestAccepted{kSigned + 1, std::nullopt}},
      {"the manifest accepted before, again",
       valid,
       std::nullopt,
       kManifest,
       {a},
       kSigned + 60,
       update::NewestAccepted{kSigned, platform::Sha256Of(kManifest)}},
      {"the same timestamp, the bytes accepted with it unknown",
       valid,
       std::nullopt,
       kManifest,
       {a},
       kSigned + 60,
       update::NewestAccepted{kSigned, std::nullopt}},
      {"the same timestamp, other bytes than those accepted with it",
       valid,
       SignatureCheck::kRollback,
       kManifest,
       {a},
       kSigned + 60,
       update::NewestAccepted{kSigned, platform::Sha256Of(older_manifest)}},
      {"newer than what another key signed (rotation)",
       vendors.b.Sign(kManifest, comment),
       std::nullopt,
       kManifest,
       {a, b},
       kSigned + 60,
       update::NewestAccepted{kSigned - 1, platform::Sha256Of(older_manifest)}},
      {"24 hours ahead", valid, std::nullopt, kManifest, {a}, kSigned - kDay},
      {"from the future", valid, SignatureCheck::kFuture, kManifest, {a}, kSigned - kDay - 1},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const SignatureVerdict verdict =
        Verify(c.manifest, c.signature, c.trusted, c.now, c.remembered);
    EXPECT_EQ(verdict.refused_by, c.refused_by) << verdict.reason;
    EXPECT_EQ(verdict.reason.find_first_not_of(
                  " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                  "abcdefghijklmnopqrstuvwxyz{|}~"),
              std::string::npos)
        << "one line of printable text: " << verdict.reason;
    if (!c.refused_by) {
      EXPECT_TRUE(verdict.reason.starts_with("manifest signature accepted (key "))
          << verdict.reason;
      continue;
    }
    EXPECT_TRUE(verdict.reason.starts_with(std::string("manifest signature refused (") +
                                           update::SignatureCheckName(*c.refused_by) + "): "))
        << verdict.reason;
    // The key id is known once the file's shape is, the timestamp once the
    // trusted comment has been read.
    const bool key_known = *c.refused_by > SignatureCheck::kFormat;
    const bool timestamp_known = *c.refused_by > SignatureCheck::kTrustedComment;
    EXPECT_EQ(verdict.key_id.has_value(), key_known) << verdict.reason;
    EXPECT_EQ(verdict.timestamp.has_value(), timestamp_known) << verdict.reason;
    if (key_known) {
      EXPECT_NE(verdict.reason.find("(key " + update::KeyIdText(*verdict.key_id)),
                std::string::npos)
          << verdict.reason;
    }
    if (timestamp_known) {
      EXPECT_NE(verdict.reason.find("timestamp " + std::to_string(*verdict.timestamp) + ")"),
                std::string::npos)
          << verdict.reason;
    }
  }
}

}  // namespace
