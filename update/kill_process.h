#pragma once

#include <string_view>

namespace update {

// Ends every running process whose image name, or whose executable text as a
// whole, equals image_name without regard to the case of a-z. Gives the
// result of the last termination attempted: nonzero for success, 0 for
// failure, and 0 when nothing matched. Does not wait for the processes.
int KillProcess(std::string_view image_name);

}  // namespace update
