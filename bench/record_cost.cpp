// What the update record costs, for bench/record-bench.sh.
//
//   record_cost write DIR FILES   records FILES files into DIR/update.ini,
//                                 starting empty, 64 to a write through one
//                                 IniFile, as the pass does;
//                                 then records them all once more (a release
//                                 that replaces every file). Prints the time
//                                 per file of both, in microseconds.
//   record_cost read FILE         reads one value of FILE as the check does
//   record_cost write-one FILE    records one more file into FILE
//
// read and write-one print the time taken (ms) and the process's peak
// resident size (KiB), for a record's cost in time and memory by its size.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "update/dates.h"
#include "update/record.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const update::ShortDateFormat& Format() {
  static const update::ShortDateFormat format = update::ShortDateFormat::FromPattern("%d.%m.%Y");
  return format;
}

std::vector<update::InstalledFile> Files(int count) {
  std::vector<update::InstalledFile> files;
  platform::Sha256Digest digest{};
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "modules/part%05d.dll", i);
    digest[0] = static_cast<unsigned char>(i);
    files.push_back({name, update::DayCountOf({2026, 12, 16}), digest});
  }
  return files;
}

// Records the files 64 to a write through one IniFile, as the pass does, and
// gives the microseconds per file.
double RecordAll(const std::string& path, const std::vector<update::InstalledFile>& files) {
  constexpr std::size_t kBatch = 64;
  const Clock::time_point start = Clock::now();
  platform::IniFile record(path);
  for (std::size_t first = 0; first < files.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, files.size() - first);
    update::RecordInstalled(record, {files.data() + first, count}, Format());
  }
  return MicrosecondsSince(start) / static_cast<double>(files.size());
}

int Write(const std::string& dir, int count) {
  const std::string path = dir + "/update.ini";
  std::remove(path.c_str());
  const std::vector<update::InstalledFile> files = Files(count);
  const double fresh = RecordAll(path, files);
  const double again = RecordAll(path, files);
  std::printf("%d %.2f %.2f\n", count, fresh, again);
  return 0;
}

int Read(const std::string& path) {
  const Clock::time_point start = Clock::now();
  const platform::IniFile record(path);
  const std::string value = record.ReadString("modules/part00001_dll", "Date");
  std::printf("%.1f %ld\n", MicrosecondsSince(start) / 1000, PeakKib());
  return value.size() > 1000 ? 1 : 0;
}

int WriteOne(const std::string& path) {
  const Clock::time_point start = Clock::now();
  platform::IniFile record(path);
  const std::vector<update::InstalledFile> files = Files(1);
  update::RecordInstalled(record, files, Format());
  std::printf("%.1f %ld\n", MicrosecondsSince(start) / 1000, PeakKib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return Write(argv[2], std::atoi(argv[3]));
  if (mode == "read" && argc == 3) return Read(argv[2]);
  if (mode == "write-one" && argc == 3) return WriteOne(argv[2]);
  std::fprintf(stderr, "usage: record_cost write DIR FILES | read FILE | write-one FILE\n");
  return 2;
}
