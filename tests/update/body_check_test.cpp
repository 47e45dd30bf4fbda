#include "update/body_check.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
