#include "publish/compression_memory.h"

#include <optional>
#include <utility>

#include "platform/replacement_file.h"
#include "publish/publish_error.h"
#include "publish/site_record.h"
#include "publish/whole_file.h"
#include "update/manifest_file_keys.h"

namespace publish {
namespace {

constexpr std::string_view kHeading =
    "# Written by the publisher: the files (SHA-256) whose compressed copy, and the\n"
    "# files and bases whose patch, did not come out smaller. Never compressed again.\n";

std::string CopyLine(const platform::Sha256Digest& file) {
  return "copy " + update::Sha256Text(file);
}

std::string PatchLine(const platform::Sha256Digest& file, const platform::Sha256Digest& base) {
  return "patch " + update::Sha256Text(file) + " " + update::Sha256Text(base);
}

}  // namespace

CompressionMemory::CompressionMemory(std::string_view site) {
  const std::string record = SiteRecordPathIn(site);
  path_ = record.substr(0, record.rfind('/') + 1) + "compression.txt";
  const std::optional<std::string> text = ReadFileIfPresent(path_);
  if (!text) return;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && line[0] != '#') lines_.emplace(line);
    rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
  }
}

bool CompressionMemory::Holds(const std::string& line) const {
  const std::lock_guard lock(mutex_);
  return lines_.contains(line);
}

void CompressionMemory::Note(std::string line) {
  const std::lock_guard lock(mutex_);
  changed_ |= lines_.insert(std::move(line)).second;
}

bool CompressionMemory::CopyNotWorth(const platform::Sha256Digest& file) const {
  return Holds(CopyLine(file));
}

bool CompressionMemory::PatchNotWorth(const platform::Sha256Digest& file,
                                      const platform::Sha256Digest& base) const {
  return Holds(PatchLine(file, base));
}

void CompressionMemory::NoteCopyNotWorth(const platform::Sha256Digest& file) {
  Note(CopyLine(file));
}

void CompressionMemory::NotePatchNotWorth(const platform::Sha256Digest& file,
                                          const platform::Sha256Digest& base) {
  Note(PatchLine(file, base));
}

void CompressionMemory::Save() const {
  const std::lock_guard lock(mutex_);
  if (!changed_) return;
  std::string text(kHeading);
  for (const std::string& line : lines_) text.append(line).append("\n");
  try {
    platform::ReplacementFile file(path_);
    file.Write(text);
    file.Commit();
  } catch (const std::system_error& failure) {
    throw PublishError(failure.what());
  }
}

}  // namespace publish
