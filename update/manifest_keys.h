#pragma once

namespace update {

// Keys of a manifest section; the record's sections hold only a Date.
inline constexpr char kNameKey[] = "Name";
inline constexpr char kDateKey[] = "Date";
inline constexpr char kSizeKey[] = "Size";
inline constexpr char kUrlKey[] = "URL";

}  // namespace update
