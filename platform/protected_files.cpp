/*
 * Throws std::system_error (operation not permitted) when a replacement target is a protected
 * file. RefuseIfProtected compares names, with the system's spelling rules, only when both
 * directories have the same identity; it then compares the target's identity with each protected
 * name's, which catches hard links and other spellings of one file.
 */
#include "platform/protected_files.h"

#include <optional>
#include <system_error>
#include <utility>

#include "platform/file_name_spelling.h"

namespace platform {
namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& name) {
  throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                          what + ": the same file as the updater's own " + name);
}

}  // namespace

ProtectedFiles::ProtectedFiles(std::string directory, std::vector<std::string> names)
    : directory_(std::move(directory)), names_(std::move(names)) {}

void ProtectedFiles::RefuseIfProtected(const Directory& directory, const std::string& leaf,
                                       const std::string& what) const {
  // With no names, the protected directory is never opened.
  if (names_.empty()) return;
  const Directory own = Directory::Open(directory_);
  if (own.Identity() == directory.Identity()) {
    for (const std::string& name : names_) {
      if (SameFileName(leaf, name, kNativeFileNameSpelling)) Refuse(what, name);
    }
  }
  const std::optional<DirectoryIdentity> target = directory.IdentityOf(leaf);
  // No identity for the target: only the name check above applies.
  if (!target) return;
  for (const std::string& name : names_) {
    if (own.IdentityOf(name) == target) Refuse(what, name);
  }
}

}  // namespace platform
