// decoder_windows [COUNT]
//
// What COUNT zstd decoders (default 64, as many as the pass runs over
// HTTP/2) hold at once, each given a 1 MiB file's frame that does not say
// its content size, as a stream of unknown length is made, and asks for a
// window of 2^27 bytes; then the same frame made with the window the file
// needs (2^20). Each decoder is bound once as the former bound did
// (2^27, whatever the file's Bytes) and once by the file's Bytes. For each it
// prints how many decoders took the frame and how much address space
// (VmSize) and resident memory (VmRSS) the process gained, in all and per
// decoder, each case in a process of its own. Run it under `ulimit -v` to
// see how many decoders a limit of the address space leaves working.
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "update/compressed_body.h"
#include "update/zstd_decode_sink.h"

namespace {

// A field of /proc/self/status, in KiB.
long StatusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Ledger lines: compressible, as most files are.
std::string File(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "2024-05-" + std::to_string(i % 28 + 1) + ",account " + std::to_string(i % 97) +
            ",amount " + std::to_string((i * 7) % 10007) + "\n";
  }
  text.resize(bytes);
  return text;
}

// A frame of `bytes` with the window 2^window_log, made as a stream of
// unknown length: it does not say its content size.
std::string StreamFrame(const std::string& bytes, int window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  std::string out(ZSTD_compressBound(bytes.size()) + ZSTD_CStreamOutSize(), '\0');
  ZSTD_outBuffer sink{out.data(), out.size(), 0};
  ZSTD_inBuffer source{bytes.data(), bytes.size(), 0};
  std::size_t left = ZSTD_compressStream2(context, &sink, &source, ZSTD_e_continue);
  while (!ZSTD_isError(left)) {
    left = ZSTD_compressStream2(context, &sink, &source, ZSTD_e_end);
    if (left == 0) break;
  }
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(left)) {
    std::fprintf(stderr, "decoder_windows: %s\n", ZSTD_getErrorName(left));
    std::exit(1);
  }
  out.resize(sink.pos);
  return out;
}

void Measure(const char* what, const std::string& frame, std::int64_t bound, int count) {
  const long size_before = StatusKib("VmSize");
  const long resident_before = StatusKib("VmRSS");
  std::vector<std::unique_ptr<update::ZstdDecodeSink>> sinks;
  int took = 0;
  std::string refusal;
  for (int i = 0; i < count; ++i) {
    try {
      sinks.push_back(std::make_unique<update::ZstdDecodeSink>(
          static_cast<std::int64_t>(frame.size()), bound, [](std::string_view) {}));
      sinks.back()->Write(frame);
      sinks.back()->Finish();
      ++took;
    } catch (const std::exception& failure) {
      refusal = failure.what();
    }
  }
  const double gained = static_cast<double>(StatusKib("VmSize") - size_before) / 1024;
  const double resident = static_cast<double>(StatusKib("VmRSS") - resident_before) / 1024;
  std::printf(
      "%-44s %2d of %d took it; address space +%.1f MiB (%.2f MiB each), resident +%.1f MiB%s%s\n",
      what, took, count, gained, gained / count, resident, refusal.empty() ? "" : "; ",
      refusal.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 64;
  const std::string file = File(std::size_t{1} << 20);
  const auto bytes = static_cast<std::int64_t>(file.size());
  const std::string wide = StreamFrame(file, 27);
  const std::string fitting = StreamFrame(file, 20);
  const struct {
    const char* what;
    const std::string& frame;
    std::int64_t bound;
  } runs[] = {
      {"window 2^27 asked, bound 2^27 (former):", wide, update::kMaxPatchBaseBytes},
      {"window 2^27 asked, bound by Bytes:", wide, bytes},
      {"window 2^20 asked, bound 2^27 (former):", fitting, update::kMaxPatchBaseBytes},
      {"window 2^20 asked, bound by Bytes:", fitting, bytes},
  };
  // Each in a process of its own, so that what the allocator kept from one
  // does not count for the next.
  for (const auto& run : runs) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      Measure(run.what, run.frame, run.bound, count);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return 1;
  }
  return 0;
}
