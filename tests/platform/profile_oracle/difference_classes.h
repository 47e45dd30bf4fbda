#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/platform/profile_oracle/sides.h"

namespace profile_oracle {

// Which side Windows takes where our IniFile and the profile functions of
// Wine answer differently; docs/profile-format.md gives the evidence.
enum class WindowsSide {
  kOurs,     // Wine departs from Windows; we do what Windows does
  kLimit,    // a limit of the reference program that we do not keep
  kUnknown,  // no published Windows result; our choice is argued
  kWine,     // our fault: Windows does what Wine does
};

// A documented class of differences. A difference belongs to the class when
// it goes away once the class's construct is taken out of the probe (or
// once our answer is cut as the reference's limit cuts it), and the taking
// out changes nothing for the side that is not in question.
struct DifferenceClass {
  std::string_view name;
  WindowsSide windows;
  // Whether the probe, or one of the two answers, holds the construct.
  bool (*present)(const Probe& probe, const std::string& ours, const std::string& reference);
  // The probe without the construct, where Windows reads the same as before
  // (for kWine: the reference does). Null for the classes of answers.
  Probe (*without)(const Probe& probe);
  // For kWine: the reference's answer to the probe without the construct, as
  // found from its answer to the probe with it. Null for the others, whose
  // `without` must leave our answer as it was.
  std::string (*reference_without)(const std::string& answer);
  // Our answer as the reference's limit or rule would give it. Null for the
  // classes of probes.
  std::string (*as_reference_gives)(const std::string& ours, const std::string& reference);
};

// The classes of reads, listings and of the constructs that writes meet.
const std::vector<DifferenceClass>& DifferenceClasses();

// The classes of writes whose only difference is how the reference's writer
// puts the whole file on disk again.
inline constexpr std::string_view kWineRewritesWholeFile = "wine_rewrites_whole_file";
inline constexpr std::string_view kWineDropsTextAfterNul = "wine_drops_text_after_nul";

// For reports: which side Windows takes in the class named so (a single
// class, or one of the write classes above); for several classes together,
// that they are several.
std::string_view WindowsSideOf(std::string_view class_name);

struct Outcome {
  bool same = false;
  // The class, or several joined by " + " when only their constructs taken
  // out together explain the difference; empty when nothing does.
  std::string difference_class;
  std::string ours;
  std::string reference;
  std::string why_unexplained;
};

// Asks both sides the probe and sorts a difference into its class.
Outcome Compare(Sides& sides, const Probe& probe);

}  // namespace profile_oracle
