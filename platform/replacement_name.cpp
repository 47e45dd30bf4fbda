#include "platform/replacement_name.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::string_view kMarker = ".moltaro-updater-";
constexpr std::string_view kEnding = ".part";
// mkostemps fills six places with letters and digits.
constexpr std::string_view kPlaceholder = "XXXXXX";

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

const int kReplacementNameSuffixLength = static_cast<int>(kEnding.size());

std::string ReplacementName(std::string_view file, std::string_view unique) {
  std::string name;
  name.reserve(file.size() + kMarker.size() + unique.size() + kEnding.size());
  name.append(file).append(kMarker).append(unique).append(kEnding);
  return name;
}

std::string ReplacementNameTemplate(std::string_view target) {
  return ReplacementName(target, kPlaceholder);
}

bool IsReplacementName(std::string_view file_name) {
  const std::size_t fixed = kMarker.size() + kPlaceholder.size() + kEnding.size();
  if (file_name.size() <= fixed) return false;  // the file's own name may not be empty
  const std::string_view file = file_name.substr(0, file_name.size() - fixed);
  const std::string_view unique =
      file_name.substr(file.size() + kMarker.size(), kPlaceholder.size());
  return std::all_of(unique.begin(), unique.end(), IsLetterOrDigit) &&
         ReplacementName(file, unique) == file_name;
}

}  // namespace platform
