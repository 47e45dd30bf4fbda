#pragma once

namespace update {

// What the program has built in instead of reading it from a setting.

// Files of the program directory that the updater itself reads and writes.
inline constexpr char kManifestCopyName[] = "tmp.ini";
inline constexpr char kRecordName[] = "update.ini";

// The image name of the bookkeeping application's process.
inline constexpr char kApplicationImageName[] = "kelvane.dll";

// The path of the manifest on the update server; the build chooses the
// server, every part of the system takes the path from here.
inline constexpr char kManifestPath[] = "/qv_new/qv_update.txt";

}  // namespace update
