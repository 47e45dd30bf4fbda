#include "platform/replacement_file.h"

namespace platform {

ReplacementFile::~ReplacementFile() {
  file_ = File();
  if (!committed_ && !temporary_name_.empty()) directory_.RemoveFile(temporary_name_);
}

std::string ReplacementFile::temporary_path() const {
  return target_.substr(0, target_.size() - leaf_.size()) + temporary_name_;
}

}  // namespace platform
