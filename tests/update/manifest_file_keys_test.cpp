#include "update/manifest_file_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "tests/support/hex.h"

namespace {

using update::FileKeyState;

constexpr char kDigest[] = "2a19fdfbfddd121b54b45bc123b64ed7447f1771942e648a3e7c0337c78f2be7";

TEST(ManifestFileKeys, Sha256IsSixtyFourHexDigitsOfEitherCase) {
  const std::string digest = kDigest;
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = digest;
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];
  const struct {
    const char* message;
    std::string value;
    FileKeyState state;
  } cases[] = {
      {"absent", "", FileKeyState::kAbsent},
      {"lower case", digest, FileKeyState::kValid},
      {"upper case", upper, FileKeyState::kValid},
      {"mixed case", mixed, FileKeyState::kValid},
      {"one digit short", digest.substr(1), FileKeyState::kMalformed},
      {"one digit more", digest + "0", FileKeyState::kMalformed},
      {"a letter beyond f", "g" + digest.substr(1), FileKeyState::kMalformed},
      {"with a 0x prefix", "0x" + digest.substr(2), FileKeyState::kMalformed},
      {"space inside", digest.substr(0, 32) + " " + digest.substr(33), FileKeyState::kMalformed},
      {"sha256sum's output line", digest + "  qv.exe", FileKeyState::kMalformed},
      {"base64 of a digest",
       "KhnP+/3dEhtUtFvBI7ZO10R/F3GULmSKPnwDN8ePK+c=", FileKeyState::kMalformed},
  };
  for (const auto& c : cases) {
    const update::Sha256Key key = update::ParseSha256Key(c.value);
    EXPECT_EQ(key.state, c.state) << c.message;
    if (c.state == FileKeyState::kValid) {
      EXPECT_EQ(key.digest, testing_support::FromHex<32>(kDigest)) << c.message;
      EXPECT_EQ(update::Sha256Text(key.digest), digest) << "written back in lower case";
    }
  }
}

TEST(ManifestFileKeys, BytesIsAnExactDecimalSize) {
  const struct {
    const char* message;
    std::string value;
    FileKeyState state;
    std::int64_t bytes;
  } cases[] = {
      {"absent", "", FileKeyState::kAbsent, 0},
      {"zero", "0", FileKeyState::kValid, 0},
      {"a size", "34952", FileKeyState::kValid, 34952},
      {"leading zeros", "007", FileKeyState::kValid, 7},
      {"1 GiB", "1073741824", FileKeyState::kValid, 1073741824},
      {"largest", "9223372036854775807", FileKeyState::kValid, INT64_MAX},
      {"overflow", "9223372036854775808", FileKeyState::kMalformed, 0},
      {"far beyond", "123456789012345678901234567890", FileKeyState::kMalformed, 0},
      {"minus", "-1", FileKeyState::kMalformed, 0},
      {"plus", "+1", FileKeyState::kMalformed, 0},
      {"space before", " 1", FileKeyState::kMalformed, 0},
      {"decimal point", "1.0", FileKeyState::kMalformed, 0},
      {"exponent", "1e3", FileKeyState::kMalformed, 0},
      {"unit", "34 KB", FileKeyState::kMalformed, 0},
      {"hex", "0x10", FileKeyState::kMalformed, 0},
  };
  for (const auto& c : cases) {
    const update::BytesKey key = update::ParseBytesKey(c.value);
    EXPECT_EQ(key.state, c.state) << c.message;
    if (c.state == FileKeyState::kValid) {
      EXPECT_EQ(key.bytes, c.bytes) << c.message;
    }
  }
}

}  // namespace
