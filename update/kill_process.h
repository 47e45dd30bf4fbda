#pragma once

#include <string_view>

namespace update {

// Whether a process whose executable text is `executable` runs the image
// `image_name`: its file name part (after the last "\" or ":"; "/" does not
// separate) or the whole text equals the name without regard to the case of
// a-z. The texts are read in the ANSI code page (see
// platform/code_page_text.h): a separator or letter that is the second byte
// of a double-byte character is neither.
bool IsImageOf(std::string_view executable, std::string_view image_name);

// Ends every running process whose image name, or whose executable text as a
// whole, equals image_name without regard to the case of a-z. Gives the
// result of the last termination attempted: nonzero for success, 0 for
// failure, and 0 when nothing matched. Does not wait for the processes.
int KillProcess(std::string_view image_name);

}  // namespace update
