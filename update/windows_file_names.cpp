#include "update/windows_file_names.h"

#include <array>

namespace update {
namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsAsciiIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Whether the part, up to its first "." and without the blanks before it,
// is a device's name.
bool IsDeviceName(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  stem.remove_suffix(stem.size() - (stem.find_last_not_of(' ') + 1));
  constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view device : kDevices) {
    if (EqualsAsciiIgnoringCase(stem, device)) return true;
  }
  // COM1-COM9 and LPT1-LPT9.
  return stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
         (EqualsAsciiIgnoringCase(stem.substr(0, 3), "COM") ||
          EqualsAsciiIgnoringCase(stem.substr(0, 3), "LPT"));
}

// The first character Windows forbids in a name, or npos. The second byte
// of a double-byte character is part of that character, whatever its value
// ("|" is one in code page 936); the others lie below every second byte.
std::size_t ForbiddenCharacterAt(std::string_view part, platform::CodePage code_page) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto byte = static_cast<unsigned char>(part[i]);
    if (byte < 0x20) return i;
    if (std::string_view("<>:\"|?*").find(part[i]) != std::string_view::npos &&
        !platform::IsSecondByte(part, i, code_page)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether the part has the shape of an alias Windows makes: a stem of at
// most 8 bytes that ends in "~" and digits, and at most one "." followed by
// at most 3 bytes.
bool LooksLikeShortAlias(std::string_view part, platform::CodePage code_page) {
  const std::size_t dot = part.find('.');
  const std::string_view stem = part.substr(0, dot);
  if (dot != std::string_view::npos &&
      (part.find('.', dot + 1) != std::string_view::npos || part.size() - dot - 1 > 3)) {
    return false;
  }
  if (stem.size() > 8) return false;
  std::size_t digits = stem.size();
  while (digits > 0 && IsAsciiDigit(stem[digits - 1])) --digits;
  return digits < stem.size() && digits > 0 && stem[digits - 1] == '~' &&
         !platform::IsSecondByte(stem, digits - 1, code_page);
}

std::string PartProblem(std::string_view part, platform::CodePage code_page) {
  if (IsDeviceName(part)) {
    return "Windows takes \"" + std::string(part.substr(0, part.find('.'))) +
           "\" for a device, with any extension";
  }
  if (part.back() == '.' || part.back() == ' ') {
    return "Windows drops the dots and blanks that end a name";
  }
  if (const std::size_t at = ForbiddenCharacterAt(part, code_page); at != std::string_view::npos) {
    return static_cast<unsigned char>(part[at]) < 0x20
               ? "Windows forbids control characters in names"
               : "Windows forbids the character \"" + std::string(1, part[at]) + "\" in names";
  }
  if (LooksLikeShortAlias(part, code_page)) {
    return "it has the shape of a short (8.3) name that Windows gives another file";
  }
  return "";
}

}  // namespace

std::string WindowsNameProblem(std::string_view path, platform::CodePage code_page) {
  while (true) {
    const std::size_t end = path.find('/');
    const std::string_view part = path.substr(0, end);
    if (!part.empty() && part != ".") {
      if (std::string problem = PartProblem(part, code_page); !problem.empty()) return problem;
    }
    if (end == std::string_view::npos) return "";
    path.remove_prefix(end + 1);
  }
}

}  // namespace update
