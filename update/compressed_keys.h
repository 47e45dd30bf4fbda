#pragma once

namespace update {

// Keys a manifest section may add for updaters that decode zstd: where the
// file's compressed copy is served and how many bytes it has. Updaters that
// do not know them read the section's other keys as before.
inline constexpr char kZstdUrlKey[] = "ZstdURL";
inline constexpr char kZstdBytesKey[] = "ZstdBytes";

}  // namespace update
