#include "platform/digest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/sha256_of.h"

namespace {

using platform::Blake2b512Digest;
using platform::Sha256Digest;
using testing_support::FromHex;

const std::string kMillionA(1000000, 'a');
// The signed test manifest of the signature tests: CRLF lines, 86 bytes.
const std::string kManifest =
    "[qv]\r\nName=qv.exe\r\nDate=2024-05-01\r\nSize=34.1 "
    "KB\r\nURL=https://example.invalid/qv.exe\r\n";

// Published vectors (FIPS 180-2, RFC 7693) and values from coreutils'
// sha256sum and b2sum, an implementation of its own.
TEST(Digest, OneShotMatchesKnownValues) {
  const struct {
    std::string input;
    const char* sha256;
    const char* blake2b512;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {kManifest, "2a19fdfbfddd121b54b45bc123b64ed7447f1771942e648a3e7c0337c78f2be7",
       "c810942e1501ff25c07941b08c35e715a78036c285e3eab6a599b0c8c87ea1dd"
       "44b897845295e9f963f0eebff7fb5cdf3e7dde4b5976916a99635fdde66d4f14"},
      {kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
       "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes");
    EXPECT_EQ(testing_support::Sha256Of(c.input), FromHex<32>(c.sha256));
    EXPECT_EQ(platform::Blake2b512Of(c.input), FromHex<64>(c.blake2b512));
  }
}

// A body arrives in pieces of whatever size the network gives, empty ones
// included; the digest must not depend on where the pieces break.
TEST(Digest, StreamingOverUnevenPiecesEqualsTheWhole) {
  const std::vector<std::size_t> piece_sizes = {0, 1, 63, 64, 65, 0, 4096, 12345};
  platform::Sha256 sha256;
  platform::Blake2b512 blake2b;
  std::size_t at = 0;
  for (std::size_t i = 0; at < kMillionA.size(); ++i) {
    const std::string_view piece =
        std::string_view(kMillionA).substr(at, piece_sizes[i % piece_sizes.size()]);
    sha256.Update(piece);
    blake2b.Update(piece);
    at += piece.size();
  }
  EXPECT_EQ(sha256.Finish(),
            FromHex<32>("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
  EXPECT_EQ(blake2b.Finish(),
            FromHex<64>("98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
                        "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"));
}

TEST(Digest, FinishStartsTheHashOver) {
  platform::Sha256 hash;
  hash.Update("some earlier body");
  hash.Finish();
  hash.Update("abc");
  EXPECT_EQ(hash.Finish(), testing_support::Sha256Of("abc"));
  EXPECT_EQ(hash.Finish(), testing_support::Sha256Of("")) << "nothing fed since the last Finish";
}

}  // namespace
