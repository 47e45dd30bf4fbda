#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/digest.h"

namespace publish {

// What compressing found not worth storing on a site: the files whose
// compressed copy did not come out smaller, and the files whose patch from a
// given base did not. A site keeps it beside its record
// (SITE/qv_new/compression.txt), so that no later build spends the strongest
// level on the same bytes again: the bytes behind a digest never change, nor
// does what they compress to. Safe to use from several threads at once.
class CompressionMemory {
 public:
  // What the site remembers; nothing for a site without the file. Throws
  // PublishError when it cannot be read.
  explicit CompressionMemory(std::string_view site);

  bool CopyNotWorth(const platform::Sha256Digest& file) const;
  bool PatchNotWorth(const platform::Sha256Digest& file, const platform::Sha256Digest& base) const;
  void NoteCopyNotWorth(const platform::Sha256Digest& file);
  void NotePatchNotWorth(const platform::Sha256Digest& file, const platform::Sha256Digest& base);

  // Replaces the site's file when something new was noted. Throws
  // PublishError.
  void Save() const;

 private:
  bool Holds(const std::string& line) const;
  void Note(std::string line);

  std::string path_;
  mutable std::mutex mutex_;
  std::set<std::string> lines_;  // "copy <file>" and "patch <file> <base>", in hex
  bool changed_ = false;
};

}  // namespace publish
