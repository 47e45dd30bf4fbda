// A stand-in for the application that the updater asks to close (SIGTERM):
//   closing_application save <file> <milliseconds>: once asked, it takes
//     that long to save its work, writes "saved" into <file>, and ends;
//   closing_application ignore: it takes no notice of the request.
// It says "ready" on its standard output once it would notice a request,
// and ends by itself after a minute.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

volatile std::sig_atomic_t asked = 0;

void NoteRequest(int) { asked = 1; }

}  // namespace

int main(int argc, char** argv) {
  const bool save = argc == 4 && std::strcmp(argv[1], "save") == 0;
  if (!save && !(argc == 2 && std::strcmp(argv[1], "ignore") == 0)) return 2;
  std::signal(SIGTERM, save ? NoteRequest : SIG_IGN);
  std::puts("ready");
  std::fflush(stdout);
  for (int waited = 0; waited < 60'000 && asked == 0; waited += 10) usleep(10'000);
  if (asked == 0) return 1;
  usleep(static_cast<useconds_t>(std::atoi(argv[3])) * 1000);
  std::ofstream(argv[2]) << "saved";
  return 0;
}
