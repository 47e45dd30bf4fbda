#include "update/file_name_rule.h"

namespace update {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> TargetPath(std::string_view name) {
  if (name.empty() || IsSeparator(name.front())) return std::nullopt;
  if (name.find(':') != std::string_view::npos) return std::nullopt;

  std::string relative;
  relative.reserve(name.size());
  std::size_t part_begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) continue;
    if (name.substr(part_begin, i - part_begin) == "..") return std::nullopt;
    relative.append(name.substr(part_begin, i - part_begin));
    if (i < name.size()) relative.push_back('/');
    part_begin = i + 1;
  }
  return relative;
}

}  // namespace update
