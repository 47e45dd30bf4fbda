#include "platform/trailing_sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/binary_body.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::TrailingSha256;
using testing_support::BinaryBody;
using testing_support::TempDir;

constexpr std::size_t kRead = TrailingSha256::kReadBytes;

// Writes input to a new file in pieces of `piece` bytes (the last one
// shorter), each handed to the system before it is reported, and gives the
// digest the hash read back.
platform::Sha256Digest HashedWhileWritten(const std::string& input, std::size_t piece) {
  TempDir dir;
  std::ofstream file(dir.File("body"), std::ios::binary);
  TrailingSha256 hash(platform::Directory::Open(dir.path()), "body");
  std::size_t written = 0;
  while (written < input.size()) {
    const std::size_t size = std::min(piece, input.size() - written);
    EXPECT_TRUE(file.write(input.data() + written, static_cast<std::streamsize>(size)).flush());
    written += size;
    hash.Written(static_cast<std::int64_t>(written));
  }
  return hash.Finish();
}

// Whatever the pieces, across the read buffer's edges, the digest is the one
// of the whole input.
TEST(TrailingSha256, GivesTheDigestOfWhatWasWritten) {
  const struct {
    const char* what;
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {"nothing written", 0, 1},
      {"one byte", 1, 1},
      {"exactly one read", kRead, kRead},
      {"one read and a byte, in one piece", kRead + 1, kRead + 1},
      {"several reads, in odd pieces", 5 * kRead + 12345, 7919},
      {"several reads, in pieces larger than a read", 5 * kRead + 12345, 3 * kRead + 5},
      {"many tiny pieces", 2 * kRead, 3},
  };
  for (const auto& c : cases) {
    const std::string input = BinaryBody(c.size);
    EXPECT_EQ(HashedWhileWritten(input, c.piece), testing_support::Sha256Of(input)) << c.what;
  }
}

// Only what the writer reported counts; a file that turns out shorter than
// reported fails instead of giving the digest of less.
TEST(TrailingSha256, HashesWhatWasReportedAndNoLess) {
  TempDir dir;
  const std::string path = dir.File("body");
  testing_support::WriteFileBytes(path, "0123456789");
  const platform::Directory directory = platform::Directory::Open(dir.path());
  {
    TrailingSha256 hash(directory, "body");
    hash.Written(4);
    EXPECT_EQ(hash.Finish(), testing_support::Sha256Of("0123"));
  }
  TrailingSha256 hash(directory, "body");
  hash.Written(11);
  EXPECT_THROW(hash.Finish(), std::system_error);
}

TEST(TrailingSha256, AFileThatCannotBeOpenedFailsAtOnce) {
  TempDir dir;
  EXPECT_THROW(TrailingSha256(platform::Directory::Open(dir.path()), "missing"), std::system_error);
}

// An object left without Finish(), whether its thread is waiting or busy,
// ends its thread.
TEST(TrailingSha256, ALeftHashEndsItsThread) {
  TempDir dir;
  const std::string path = dir.File("body");
  testing_support::WriteFileBytes(path, BinaryBody(8 * kRead));
  const platform::Directory directory = platform::Directory::Open(dir.path());
  for (const std::int64_t reported : {std::int64_t{0}, std::int64_t{8 * kRead}}) {
    TrailingSha256 hash(directory, "body");
    hash.Written(reported);
  }
}

}  // namespace
