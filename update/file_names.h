#pragma once

namespace update {

// Files of the program directory that the updater itself reads and writes.
inline constexpr char kManifestCopyName[] = "tmp.ini";
inline constexpr char kRecordName[] = "update.ini";

// Keys of a manifest section; the record's sections hold only a Date.
inline constexpr char kNameKey[] = "Name";
inline constexpr char kDateKey[] = "Date";
inline constexpr char kSizeKey[] = "Size";
inline constexpr char kUrlKey[] = "URL";

// The image name of the bookkeeping application's process.
inline constexpr char kApplicationImageName[] = "kelvane.dll";

// The path of the manifest on the update server.
inline constexpr char kManifestPath[] = "/qv_new/qv_update.txt";

}  // namespace update
