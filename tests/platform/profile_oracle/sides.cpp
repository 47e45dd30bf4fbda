#include "tests/platform/profile_oracle/sides.h"

#include <cstdio>
#include <exception>

#include "tests/support/temp_dir.h"

namespace profile_oracle {
namespace {

// How many files are kept placed, and rendered files remembered.
constexpr size_t kRememberedFiles = 64;

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out.append(name).push_back('\0');
  return out;
}

}  // namespace

std::string Sides::FreshCopy(const std::string& file) {
  // Every file gets a name of its own: the reference may keep a parsed file
  // by its name and change time, which a rewrite within one clock tick
  // would not move.
  std::string path = reference_.FilePath("f" + std::to_string(++files_made_) + ".ini");
  testing_support::WriteFileBytes(path, file);
  return path;
}

Sides::Placed& Sides::Place(const std::string& file) {
  if (auto found = placed_.find(file); found != placed_.end()) return found->second;
  if (placed_.size() == kRememberedFiles) {
    for (const auto& [bytes, placed] : placed_) std::remove(placed.path.c_str());
    placed_.clear();
  }
  Placed placed;
  placed.path = FreshCopy(file);
  placed.ours = std::make_unique<platform::IniFile>(placed.path, platform::CodePage::k936);
  return placed_.emplace(file, std::move(placed)).first->second;
}

std::string Sides::Ours(const Probe& probe) {
  switch (probe.op) {
    case Operation::kSectionNames:
      return Joined(Place(probe.file).ours->ReadSections());
    case Operation::kRead:
      return Place(probe.file).ours->ReadString(probe.section, probe.key);
    case Operation::kWrite:
      break;
  }
  const std::string path = FreshCopy(probe.file);
  std::string after;
  try {
    platform::IniFile(path, platform::CodePage::k936)
        .WriteString(probe.section, probe.key, probe.value);
    after = testing_support::ReadFileBytes(path);
  } catch (const std::exception&) {
    after = kWriteFailed;
  }
  std::remove(path.c_str());
  return after;
}

std::string Sides::Reference(const Probe& probe) {
  switch (probe.op) {
    case Operation::kSectionNames:
      return reference_.SectionNames(Place(probe.file).path).bytes;
    case Operation::kRead:
      return reference_.ReadString(Place(probe.file).path, probe.section, probe.key).bytes;
    case Operation::kWrite:
      break;
  }
  const std::string path = FreshCopy(probe.file);
  const bool written = reference_.WriteString(path, probe.section, probe.key, probe.value);
  std::string after = written ? testing_support::ReadFileBytes(path) : std::string(kWriteFailed);
  std::remove(path.c_str());
  return after;
}

std::string Sides::Rendered(const std::string& file) {
  if (auto found = rendered_.find(file); found != rendered_.end()) return found->second;
  if (rendered_.size() == kRememberedFiles) rendered_.clear();
  const std::string path = FreshCopy(file);
  const bool rewritten = reference_.Rewrite(path);
  std::string after = rewritten ? testing_support::ReadFileBytes(path) : std::string(kWriteFailed);
  std::remove(path.c_str());
  return rendered_.emplace(file, std::move(after)).first->second;
}

}  // namespace profile_oracle
