/*
 * Builds and recognises temporary file names made of a file name, the marker, a unique part and
 * the ending. ReplacementName is the only builder. Both parsers cut the candidate at a fixed
 * length from its end and check the unique part's characters. They then rebuild the name with
 * ReplacementName and compare, so the marker and ending are checked by the same code that writes
 * them. Their results are views into the name passed in, valid only while that name lives.
 */
#include "platform/replacement_name.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace platform {
namespace {

constexpr std::string_view kMarker = ".moltaro-updater-";
constexpr std::string_view kEnding = ".part";
// The unique part: six letters or digits.
constexpr std::size_t kUniqueLength = 6;

// ASCII ranges only, so the current locale plays no part.
bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string ReplacementName(std::string_view file, std::string_view unique) {
  std::string name;
  name.reserve(file.size() + kMarker.size() + unique.size() + kEnding.size());
  name.append(file).append(kMarker).append(unique).append(kEnding);
  return name;
}

std::string FreshUniquePart() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread from two draws of the system source joined into 64 bits; a failing
  // source throws here, on first use in that thread.
  thread_local std::mt19937_64 generator = [] {
    std::random_device source;
    return std::mt19937_64((std::uint64_t{source()} << 32) | source());
  }();
  // One 64-bit draw yields all six characters as base-62 digits, lowest first; 62 to the sixth
  // power is below 2 to the 64th, so each character comes from the draw.
  std::uint64_t random = generator();
  std::string unique;
  for (std::size_t letter = 0; letter < kUniqueLength; ++letter) {
    unique.push_back(kAlphabet[random % (sizeof kAlphabet - 1)]);
    random /= sizeof kAlphabet - 1;
  }
  return unique;
}

std::string_view KeptPartDigest(std::string_view file_name) {
  const std::size_t fixed = kMarker.size() + kKeptPartUniqueLength + kEnding.size();
  // A name no longer than the fixed parts would leave an empty file name, so it is rejected.
  if (file_name.size() <= fixed) return {};
  const std::string_view file = file_name.substr(0, file_name.size() - fixed);
  const std::string_view unique =
      file_name.substr(file.size() + kMarker.size(), kKeptPartUniqueLength);
  const bool hex = std::all_of(unique.begin(), unique.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // Upper-case hex is refused, and the rebuilt-name comparison refuses any name whose marker or
  // ending differs.
  return hex && ReplacementName(file, unique) == file_name ? unique : std::string_view();
}

std::string_view ReplacedFileName(std::string_view file_name) {
  const std::size_t fixed = kMarker.size() + kUniqueLength + kEnding.size();
  if (file_name.size() <= fixed) return {};  // the file's own name may not be empty
  const std::string_view file = file_name.substr(0, file_name.size() - fixed);
  const std::string_view unique = file_name.substr(file.size() + kMarker.size(), kUniqueLength);
  const bool ours = std::all_of(unique.begin(), unique.end(), IsLetterOrDigit) &&
                    ReplacementName(file, unique) == file_name;
  return ours ? file : std::string_view();
}

bool IsReplacementName(std::string_view file_name) { return !ReplacedFileName(file_name).empty(); }

}  // namespace platform
