#include <cerrno>
#include <system_error>

#include "tests/support/small_filesystem.h"

// Windows has no filesystem that a test process could make of a given size
// for itself (no tmpfs, no mount namespace), so the tests that need one skip
// there, with this reason. The reserve they check is shared code.

namespace testing_support {

namespace {
constexpr const char* kWhy =
    "Windows gives a process no private filesystem of a chosen size (the tmpfs in a mount "
    "namespace of the Linux tests)";
}  // namespace

std::optional<std::string> SmallFilesystem::WhyUnavailable() { return kWhy; }

SmallFilesystem::SmallFilesystem(std::uint64_t) {
  throw std::system_error(ENOSYS, std::generic_category(), kWhy);
}

SmallFilesystem::~SmallFilesystem() = default;

std::uint64_t SmallFilesystem::Available() const {
  throw std::system_error(ENOSYS, std::generic_category(), kWhy);
}

}  // namespace testing_support
