#pragma once

#include <chrono>
#include <string_view>

namespace update {

// Whether a process whose executable text is `executable` runs the image
// `image_name`: its file name part (after the last "\" or ":"; "/" does not
// separate) or the whole text equals the name without regard to the case of
// a-z. The texts are read in the ANSI code page (see
// platform/code_page_text.h): a separator or letter that is the second byte
// of a double-byte character is neither.
bool IsImageOf(std::string_view executable, std::string_view image_name);

// How long ending the application may take.
struct EndingTimes {
  // From the request to close until what still runs is ended. Saving a
  // bookkeeping file takes a program well under a second on a home machine;
  // five seconds leave room for a slow disk or a busy machine, and keep the
  // wait short for the user, who sees nothing until the window comes up. A
  // program that asks its user something first (whether to save) is ended
  // when they run out, as before.
  std::chrono::milliseconds to_close{5'000};
  // From the termination until the process is gone, its files closed: the
  // system ends a process at once unless a driver holds it, so this bound is
  // met only by a process that hangs in the system.
  std::chrono::milliseconds to_end{10'000};
};

// Ends every running process whose image name, or whose executable text as a
// whole, equals image_name without regard to the case of a-z: it asks each
// to close (platform::HeldProcess::AskToClose) so that it can save its work,
// waits up to times.to_close for those it could ask, ends what still runs,
// and waits up to times.to_end for those to be gone, so that none still
// holds a file when this returns (unless it outlasts the bound). Gives 1 or
// 0 for the last matching process: 1 when it closed on request or could be
// ended, 0 when it could not (gone before it was held, not ours to end), and
// 0 when nothing matched.
int KillProcess(std::string_view image_name, const EndingTimes& times = {});

}  // namespace update
