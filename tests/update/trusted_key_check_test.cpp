/*
 * Tests the checks on built-in minisign public key lines. TrustedKeyProblem returns a text naming
 * what is wrong with one line, or an empty string for a good key. TrustedKeysFrom turns a list of
 * lines into keys and throws std::runtime_error when any line is refused. Each weak line is fed
 * both alone and after a good key.
 */
#include "update/trusted_key_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// A key line that TrustedKeyProblem accepts (checked at the second test). It is used as the good
// key in front of each weak one, and as one of two good keys.
constexpr std::string_view kVectorKey = "RWQMw2DqCmrZ+q+VjF8M4ZN6GE1dsSbegqwKDGjs5P+Ahdgux2xhvA7f";

// Keys as they would be built in: each refused with a message that names it,
// also behind a good key.
TEST(TrustedKeys, AWeakKeyIsRefusedByName) {
  // Each case holds a label for failure output, the key line, and a piece of text that both
  // TrustedKeyProblem's answer and the thrown message must contain.
  const struct {
    const char* what;
    std::string_view line;
    const char* problem;
  } cases[] = {
      {"the neutral point", "RWQBAgMEBQYHCAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       "a weak key, the neutral point"},
      {"a point of order 8", "RWQBAgMEBQYHCCbolY/CsiewRcP0ifLvmPDV36wF08YzObE4AohtU/wF",
       "a weak key, a point outside the group of prime order"},
      {"a good key plus a point of order 8",
       "RWQBAgMEBQYHCNcAP/5Lw7u6dUNsEAMq96n9XamuHDXo8MIQIslXCJU3",
       "a weak key, a point outside the group of prime order"},
      {"a non-canonical encoding", "RWQBAgMEBQYHCO7///////////////////////////////////////9/",
       "a weak key, not a canonical encoding"},
      {"no key", "RWQ", "no minisign public key"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(update::TrustedKeyProblem(c.line).find(c.problem), std::string::npos) << c.what;
    const std::string_view lines[] = {kVectorKey, c.line};
    try {
      update::TrustedKeysFrom(lines);
      // Reached only when TrustedKeysFrom returned normally, that is, when it took the weak line
      // as a key.
      ADD_FAILURE() << c.what << ": trusted";
    } catch (const std::runtime_error& refused) {
      const std::string message = refused.what();
      // The message must quote the refused line in double quotes and say "is " followed by the
      // problem. So the line and its reason appear together.
      EXPECT_NE(message.find("\"" + std::string(c.line) + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("is ") + c.problem), std::string::npos) << message;
    }
  }
}

TEST(TrustedKeys, GoodKeysAreTakenInTheirOrder) {
  const std::string_view second = "RWTTkXinw1kLfv7xyIcKJ02fxqKPmqd+w61wnLorms2r8qJF4kgvHVBq";
  EXPECT_EQ(update::TrustedKeyProblem(kVectorKey), "");
  const std::string_view lines[] = {second, kVectorKey};
  const auto keys = update::TrustedKeysFrom(lines);
  ASSERT_EQ(keys.size(), 2u);
  // The keys come back in the order of the lines, not sorted. Each is matched by key_id against
  // ParseMinisignPublicKey of the same line.
  EXPECT_EQ(keys[0].key_id, update::ParseMinisignPublicKey(second)->key_id);
  EXPECT_EQ(keys[1].key_id, update::ParseMinisignPublicKey(kVectorKey)->key_id);
}

}  // namespace
