#pragma once

namespace update {

// Files of the program directory that the updater itself reads and writes.
inline constexpr char kManifestCopyName[] = "tmp.ini";
inline constexpr char kRecordName[] = "update.ini";

// The image name of the bookkeeping application's process.
inline constexpr char kApplicationImageName[] = "kelvane.dll";

// The path of the manifest on the update server.
inline constexpr char kManifestPath[] = "/qv_new/qv_update.txt";

}  // namespace update
