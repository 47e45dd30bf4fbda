#include "update/file_name_rule.h"

namespace update {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> TargetPath(std::string_view name, platform::CodePage code_page) {
  if (name.empty() || IsSeparator(name.front())) return std::nullopt;

  std::string relative;
  relative.reserve(name.size());
  std::size_t part_begin = 0;
  std::size_t i = 0;
  while (true) {
    const bool at_end = i == name.size();
    if (!at_end && platform::IsLeadByte(name[i], code_page) && i + 1 < name.size()) {
      i += 2;  // a double-byte character: its second byte separates nothing
      continue;
    }
    if (!at_end && name[i] == ':') return std::nullopt;
    if (!at_end && !IsSeparator(name[i])) {
      ++i;
      continue;
    }
    const std::string_view part = name.substr(part_begin, i - part_begin);
    if (part == "..") return std::nullopt;
    relative.append(part);
    if (at_end) return relative;
    relative.push_back('/');
    part_begin = ++i;
  }
}

}  // namespace update
