#pragma once

#include <string>

namespace platform {

// The directory of the running executable, ending in "/". Computed afresh on
// every call, from /proc/self/exe.
std::string GetAppDir();

}  // namespace platform
