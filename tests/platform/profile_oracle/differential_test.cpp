// Our IniFile held against the Windows profile functions, as Wine runs them
// (on Linux in the oracle program; built for Windows in this very process):
// generated files, the same listings, reads and writes on both sides, and
// every difference sorted into a documented class (docs/profile-format.md).
//
// PROFILE_DIFF_FILES and PROFILE_DIFF_SEED change the number of files and
// the first seed (by default PROFILE_DIFF_DEFAULT_FILES, which the build
// sets per system); scripts/profile-differential.sh runs a long round.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "tests/platform/profile_oracle/difference_classes.h"
#include "tests/platform/profile_oracle/ini_grammar.h"
#include "tests/platform/profile_oracle/reference.h"
#include "tests/platform/profile_oracle/sides.h"
#include "tests/support/temp_dir.h"

namespace profile_oracle {
namespace {

constexpr size_t kDefaultFiles = PROFILE_DIFF_DEFAULT_FILES;
constexpr uint64_t kDefaultSeed = 20240601;
constexpr size_t kReadsPerFile = 30;
constexpr size_t kWritesPerFile = 4;
constexpr size_t kReportedFailures = 10;

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Bytes with the unprintable ones escaped, cut after `limit` bytes.
std::string Shown(std::string_view bytes, size_t limit = 600) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string Describe(const Probe& probe) {
  switch (probe.op) {
    case Operation::kSectionNames:
      return "list the sections";
    case Operation::kRead:
      return "read [" + Shown(probe.section) + "] " + Shown(probe.key);
    case Operation::kWrite:
      return "write [" + Shown(probe.section) + "] " + Shown(probe.key) + " = " +
             Shown(probe.value);
  }
  return {};
}

// With PROFILE_DIFF_KEEP naming a directory, an unexplained difference
// leaves its file and both answers there, to be looked into byte by byte.
void Keep(uint64_t file_seed, size_t number, const Probe& probe, const Outcome& outcome) {
  const char* dir = std::getenv("PROFILE_DIFF_KEEP");
  if (dir == nullptr || *dir == '\0') return;
  const std::string stem =
      std::string(dir) + "/" + std::to_string(file_seed) + "-" + std::to_string(number);
  testing_support::WriteFileBytes(stem + ".ini", probe.file);
  testing_support::WriteFileBytes(stem + ".ours", outcome.ours);
  testing_support::WriteFileBytes(stem + ".reference", outcome.reference);
  testing_support::WriteFileBytes(stem + ".request", Describe(probe));
}

struct Counts {
  size_t files = 0;
  size_t listings = 0;
  size_t reads = 0;
  size_t writes = 0;
  size_t same = 0;
  std::map<std::string, size_t> per_class;
  size_t unexplained = 0;
};

void Print(const Counts& counts, uint64_t seed) {
  std::printf(
      "profile differential run, seed %llu: %zu files, %zu listings, %zu reads, %zu writes\n",
      static_cast<unsigned long long>(seed), counts.files, counts.listings, counts.reads,
      counts.writes);
  std::printf("  %8zu  same answer\n", counts.same);
  for (const auto& [name, count] : counts.per_class) {
    const std::string side(WindowsSideOf(name));
    std::printf("  %8zu  %s (%s)\n", count, name.c_str(), side.c_str());
  }
  std::printf("  %8zu  unexplained\n", counts.unexplained);
  std::fflush(stdout);
}

// One reference serves every test of the suite: under Wine the prefix is
// made once.
class ProfileDifferential : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      reference_ = StartReference(skip_reason_);
    } catch (const std::exception& e) {
      start_failure_ = e.what();
    }
  }
  static void TearDownTestSuite() { reference_.reset(); }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_NE(reference_, nullptr) << "the profile functions did not start: " << start_failure_;
  }

  static ProfileReference& reference() { return *reference_; }

 private:
  static inline std::unique_ptr<ProfileReference> reference_;
  static inline std::string skip_reason_;
  static inline std::string start_failure_;
};

TEST_F(ProfileDifferential, EveryDifferenceFromTheReferenceFallsIntoADocumentedClass) {
  Sides sides(reference());
  const size_t files = FromEnvironment("PROFILE_DIFF_FILES", kDefaultFiles);
  const uint64_t seed = FromEnvironment("PROFILE_DIFF_SEED", kDefaultSeed);
  Counts counts;
  for (size_t i = 0; i < files; ++i) {
    const uint64_t file_seed = seed + i;
    const GeneratedFile file = GenerateIniFile(file_seed);
    Rng rng(~file_seed);
    std::vector<Probe> probes = {{file.bytes, Operation::kSectionNames, "", "", ""}};
    for (ReadRequest& read : ReadsFor(file, rng, kReadsPerFile)) {
      probes.push_back(
          {file.bytes, Operation::kRead, std::move(read.section), std::move(read.key), ""});
    }
    for (WriteRequest& write : WritesFor(file, rng, kWritesPerFile)) {
      probes.push_back({file.bytes, Operation::kWrite, std::move(write.section),
                        std::move(write.key), std::move(write.value)});
    }
    ++counts.files;
    for (const Probe& probe : probes) {
      ++(probe.op == Operation::kSectionNames ? counts.listings
         : probe.op == Operation::kRead       ? counts.reads
                                              : counts.writes);
      const Outcome outcome = Compare(sides, probe);
      if (outcome.same) {
        ++counts.same;
      } else if (!outcome.difference_class.empty()) {
        ++counts.per_class[outcome.difference_class];
      } else if (++counts.unexplained <= kReportedFailures) {
        Keep(file_seed, counts.unexplained, probe, outcome);
        ADD_FAILURE() << "A difference outside every documented class (file seed " << file_seed
                      << "): " << Describe(probe) << "\n  ours:      " << Shown(outcome.ours)
                      << "\n  reference: " << Shown(outcome.reference)
                      << "\n  why: " << outcome.why_unexplained
                      << "\n  file: " << Shown(file.bytes, 2000);
      }
    }
  }
  Print(counts, seed);
  EXPECT_EQ(counts.unexplained, 0u);
  EXPECT_EQ(counts.files, files);
}

// The classes must not swallow a fault: a reader that loses every double
// quote of the file, which no class is about, is caught even where the
// probe holds the constructs of the classes.
class QuoteLosingSides : public Sides {
 public:
  using Sides::Sides;
  std::string Ours(const Probe& probe) override {
    Probe changed = probe;
    std::erase(changed.file, '"');
    return Sides::Ours(changed);
  }
};

TEST_F(ProfileDifferential, AReaderOutsideTheRulesIsCaught) {
  QuoteLosingSides sides(reference());
  const struct {
    Probe probe;
    const char* why;
  } cases[] = {
      {{"[s]\r\nk=\"a\"b\"\r\n", Operation::kRead, "s", "k", ""}, "a plain file"},
      {{"\xef\xbb\xbf;c\r\npre=1\r\n[s]\r\n;k=1\r\nk=\"a\"b\"\r\n[\x81]\r\n", Operation::kRead, "s",
        "k", ""},
       "a file holding a byte-order mark, comments, text before the first header and an "
       "ambiguous pair"},
      {{"[s]\r\nk=\"a\"\r\n", Operation::kWrite, "s", "j", "1"}, "a write"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Compare(sides, c.probe);
    EXPECT_FALSE(outcome.same) << c.why;
    EXPECT_EQ(outcome.difference_class, "") << c.why;
    EXPECT_NE(outcome.why_unexplained, "") << c.why;
  }
}

}  // namespace
}  // namespace profile_oracle
