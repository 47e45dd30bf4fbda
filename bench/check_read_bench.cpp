// What the update check costs in INI reads, measured against parsing the two
// files once. A 10,000-section manifest whose every entry is newer than its
// 10,000-section record: the check lists every row, so each section is read
// seven times (Name, Date, the record's Date, then Name, Size, Date, URL).
//
// CheckReads: the check's reads through fresh IniFile objects, as one check
// does them. ParseOnce: fresh IniFile objects, one section listing and one
// value from each file, i.e. the cost of reading both files once. The goal
// is CheckReads within three times ParseOnce. StatFloor: the stat() calls
// alone that CheckReads makes (every read checks the file on disk), the part
// of CheckReads no cache can save.
//
// RecordWrites: the download pass's record writes, 1,000 dates written one
// by one into a growing update.ini on tmpfs, each through a fresh IniFile.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "update/dates.h"
#include "update/record.h"

namespace {

constexpr int kSections = 10'000;

update::DateSettings Settings() {
  update::DateSettings settings;
  settings.format = update::ShortDateFormat::FromPattern("%d.%m.%Y");
  settings.today = [] { return update::DayCountOf({2026, 12, 16}); };
  return settings;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

// The two files in a directory of their own, removed at exit.
class Files {
 public:
  Files() {
    char pattern[] = "/tmp/check_read_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a directory");
    dir_ = pattern;
    manifest_ = dir_ + "/tmp.ini";
    record_ = dir_ + "/update.ini";

    std::string manifest;
    std::string record;
    char number[16];
    for (int i = 0; i < kSections; ++i) {
      std::snprintf(number, sizeof number, "%05d", i);
      const std::string name = std::string("modules/part") + number + ".dll";
      manifest += std::string("[file") + number + "]\r\n";
      manifest += "Name=" + name + "\r\n";
      manifest += "Date=16.12.2026\r\n";
      manifest += "Size=" + std::to_string(1000 + i * 7) + " KB\r\n";
      manifest += "URL=http://127.0.0.1:8080/qv_new/" + name + "\r\n";
      record += "[" + update::RecordKey(name) + "]\r\n";
      record += "Date=01.02.2024\r\n";
    }
    WriteFile(manifest_, manifest);
    WriteFile(record_, record);
    // Let both files age past the moment at which a reader can still trust
    // their size and change time: the steady cost is what is measured here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& manifest() const { return manifest_; }
  const std::string& record() const { return record_; }

 private:
  std::string dir_;
  std::string manifest_;
  std::string record_;
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

void CheckReads(benchmark::State& state) {
  const Files& files = TheFiles();
  const update::DateSettings settings = Settings();
  for (auto _ : state) {
    const platform::IniFile manifest(files.manifest());
    const platform::IniFile record(files.record());
    std::size_t listed = 0;
    std::size_t bytes = 0;
    for (const std::string& section : manifest.ReadSections()) {
      if (!update::IsNewer(manifest, section, record, settings)) continue;
      ++listed;
      bytes += manifest.ReadString(section, "Name").size();
      bytes += manifest.ReadString(section, "Size").size();
      bytes += manifest.ReadString(section, "Date").size();
      bytes += manifest.ReadString(section, "URL").size();
    }
    if (listed != kSections) state.SkipWithError("not every entry was newer");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(CheckReads)->Unit(benchmark::kMillisecond);

void ParseOnce(benchmark::State& state) {
  const Files& files = TheFiles();
  for (auto _ : state) {
    const platform::IniFile manifest(files.manifest());
    const platform::IniFile record(files.record());
    const std::vector<std::string> sections = manifest.ReadSections();
    std::size_t bytes = sections.size();
    bytes += manifest.ReadString(sections.back(), "URL").size();
    bytes += record.ReadString("modules/part09999_dll", "Date").size();
    if (bytes <= kSections) state.SkipWithError("the files did not read back");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(ParseOnce)->Unit(benchmark::kMillisecond);

void StatFloor(benchmark::State& state) {
  const Files& files = TheFiles();
  for (auto _ : state) {
    struct stat info {};
    int failures = stat(files.manifest().c_str(), &info);  // the section listing
    for (int i = 0; i < kSections; ++i) {
      for (int read = 0; read < 6; ++read) failures += stat(files.manifest().c_str(), &info);
      failures += stat(files.record().c_str(), &info);
    }
    if (failures != 0) state.SkipWithError("stat failed");
  }
}
BENCHMARK(StatFloor)->Unit(benchmark::kMillisecond);

void RecordWrites(benchmark::State& state) {
  constexpr int kWrites = 1'000;
  const char* const root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(root) + "/record_write_bench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot make a directory");
  const std::string path = dir + "/update.ini";
  const update::DateSettings settings = Settings();
  const update::DayCount date = update::DayCountOf({2026, 12, 16});
  char number[16];
  for (auto _ : state) {
    std::remove(path.c_str());
    for (int i = 0; i < kWrites; ++i) {
      std::snprintf(number, sizeof number, "%05d", i);
      platform::IniFile record(path);
      update::RecordInstalled(record, std::string("modules/part") + number + ".dll", date,
                              std::nullopt, settings.format);
    }
  }
  const platform::IniFile record(path);
  if (record.ReadSections().size() != kWrites) state.SkipWithError("the record lost a section");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(RecordWrites)->Unit(benchmark::kMillisecond);

}  // namespace
