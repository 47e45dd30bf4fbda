#include "update/body_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/digest.h"
#include "platform/replacement_file.h"
#include "tests/support/sha256_of.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using update::BodyCheck;
using update::BodyMismatch;
using update::ExpectedBody;

struct Outcome {
  std::string refused_at;  // "announced", "piece N" (from 0), "finish" or "none"
  std::string written;     // what the temporary file held at that point
};

// Feeds a body to a BodyCheck writing into a replacement file, and tells
// where it was refused and what had been written by then.
Outcome Feed(const ExpectedBody& expected, std::int64_t announced,
             const std::vector<std::string>& pieces) {
  TempDir dir;
  platform::ReplacementFile file(dir.File("kelvane.dll"));
  BodyCheck check(expected, file);
  const auto at = [&file](const std::string& step) {
    return Outcome{step, ReadFileBytes(file.temporary_path())};
  };
  try {
    check.Announced(announced);
  } catch (const BodyMismatch&) {
    return at("announced");
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    try {
      check.Write(pieces[i]);
    } catch (const BodyMismatch&) {
      return at("piece " + std::to_string(i));
    }
  }
  try {
    check.Finish();
  } catch (const BodyMismatch&) {
    return at("finish");
  }
  return at("none");
}

// Each mismatch is told as soon as it shows: a wrong announced length before
// the body, the piece that goes beyond Bytes before it is written, a short
// body or a wrong digest at the end.
TEST(BodyCheck, RefusesAWrongBodyAsSoonAsItShows) {
  const platform::Sha256Digest hello = testing_support::Sha256Of("hello");
  const struct {
    const char* what;
    ExpectedBody expected;
    std::int64_t announced;
    std::vector<std::string> pieces;
    const char* refused_at;
    const char* written;
  } cases[] = {
      {"nothing expected takes anything", {}, 3, {"hello", "world"}, "none", "helloworld"},
      {"length and digest as sent", {5, hello}, 5, {"he", "llo"}, "none", "hello"},
      {"no length announced", {5, hello}, -1, {"hello"}, "none", "hello"},
      {"another length announced", {5, hello}, 6, {"hello"}, "announced", ""},
      {"a length announced without a Bytes value",
       {std::nullopt, hello},
       6,
       {"hello"},
       "none",
       "hello"},
      {"the piece that goes one byte beyond",
       {5, std::nullopt},
       -1,
       {"hel", "lo!", "x"},
       "piece 1",
       "hel"},
      {"one byte short", {5, std::nullopt}, -1, {"hell"}, "finish", "hell"},
      {"a wrong digest", {5, hello}, 5, {"jello"}, "finish", "jello"},
      {"a wrong digest without a length",
       {std::nullopt, hello},
       -1,
       {"hello!"},
       "finish",
       "hello!"},
      {"an empty body expected empty", {0, testing_support::Sha256Of("")}, 0, {}, "none", ""},
      {"any byte of a body expected empty", {0, std::nullopt}, -1, {"x"}, "piece 0", ""},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Feed(c.expected, c.announced, c.pieces);
    EXPECT_EQ(outcome.refused_at, c.refused_at) << c.what;
    EXPECT_EQ(outcome.written, c.written) << c.what;
  }
}

// A body up to kHashAsReceivedBytes is hashed as it arrives, a longer one
// behind the writes: either way the digest is that of every byte, in order,
// whatever the pieces.
TEST(BodyCheck, HoldsShortAndLongBodiesToTheirDigest) {
  constexpr std::int64_t kEdge = BodyCheck::kHashAsReceivedBytes;
  // Past one buffer the writes go behind the pieces, and past all of them
  // the buffers are filled again.
  constexpr std::int64_t kBuffer = BodyCheck::kWrittenAsReceivedBytes;
  constexpr std::int64_t kBuffers = platform::WriteBehind::kBuffers;
  for (const std::int64_t length : {kEdge - 1, kEdge, kEdge + 1, 3 * kEdge + 7, kBuffer,
                                    kBuffer + 1, (kBuffers + 2) * kBuffer + 7}) {
    std::string body(static_cast<std::size_t>(length), '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += 16381)
      pieces.push_back(body.substr(at, 16381));
    const std::string what = std::to_string(length) + " bytes";
    const platform::Sha256Digest digest = testing_support::Sha256Of(body);
    const Outcome whole = Feed({length, digest}, length, pieces);
    EXPECT_EQ(whole.refused_at, "none") << what;
    EXPECT_TRUE(whole.written == body) << what;
    // The length announced, not expected, and neither.
    for (const std::int64_t announced : {length, std::int64_t{-1}}) {
      const Outcome unexpected = Feed({std::nullopt, digest}, announced, pieces);
      EXPECT_EQ(unexpected.refused_at, "none") << what;
      EXPECT_TRUE(unexpected.written == body) << what;
    }
    // One byte changed in the middle.
    std::vector<std::string> changed = pieces;
    changed[changed.size() / 2][7] ^= 1;
    EXPECT_EQ(Feed({length, digest}, length, changed).refused_at, "finish") << what;
    // Two pieces swapped: the same bytes, in another order.
    std::vector<std::string> swapped = pieces;
    std::swap(swapped[0], swapped[1]);
    if (swapped[0].size() == swapped[1].size()) {
      EXPECT_EQ(Feed({length, digest}, length, swapped).refused_at, "finish") << what;
    }
  }
}

// A long body is written behind its pieces, but once its last piece is in,
// it is soon whole on disk, before anyone asks for the end: a file fetched
// ahead of its turn waits there, not in memory.
TEST(BodyCheck, ALongBodyIsWholeOnDiskSoonAfterItsLastPiece) {
  const std::size_t length = 3 * BodyCheck::kWrittenAsReceivedBytes + 7;
  const std::string body(length, 'b');
  for (const bool bytes_expected : {true, false}) {
    SCOPED_TRACE(bytes_expected ? "Bytes expected" : "the length announced");
    TempDir dir;
    platform::ReplacementFile file(dir.File("kelvane.dll"));
    const ExpectedBody expected{bytes_expected ? std::optional<std::int64_t>(length) : std::nullopt,
                                std::nullopt};
    BodyCheck check(expected, file);
    check.Announced(static_cast<std::int64_t>(length));
    for (std::size_t at = 0; at < length; at += 16384) check.Write(body.substr(at, 16384));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFileBytes(file.temporary_path()).size() < length &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ReadFileBytes(file.temporary_path()) == body);
    check.Finish();
  }
}

}  // namespace
