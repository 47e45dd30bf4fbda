#pragma once

namespace update {

// Keys of a manifest section. The record's section for a file holds its Date
// and, when its manifest entry had one, its SHA256 (update/record.h).
inline constexpr char kNameKey[] = "Name";
inline constexpr char kDateKey[] = "Date";
inline constexpr char kSizeKey[] = "Size";
inline constexpr char kUrlKey[] = "URL";

}  // namespace update
