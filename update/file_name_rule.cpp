#include "update/file_name_rule.h"

namespace update {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Whether name[i] opens a double-byte character of the code page, whose
// second byte (0x40-0xFE in code page 936) is then no character of its own.
// Of the bytes the rule looks for only "\\" (0x5C) lies in that range: "/",
// ":" and "." after a lead byte are what they are (the pair is no text of
// the code page, which Windows refuses anyway).
bool OpensDoubleByteCharacter(std::string_view name, std::size_t i, platform::CodePage code_page) {
  return platform::IsLeadByte(name[i], code_page) && i + 1 < name.size() &&
         static_cast<unsigned char>(name[i + 1]) >= 0x40;
}

}  // namespace

std::optional<std::string> TargetPath(std::string_view name, platform::CodePage code_page) {
  if (name.empty() || IsSeparator(name.front())) return std::nullopt;

  std::string relative;
  relative.reserve(name.size());
  std::size_t part_begin = 0;
  std::size_t i = 0;
  while (true) {
    const bool at_end = i == name.size();
    if (!at_end && OpensDoubleByteCharacter(name, i, code_page)) {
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
