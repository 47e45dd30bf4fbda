#pragma once

namespace update {

// Keys a manifest section may add for updaters that decode zstd: where the
// file's compressed copy is served and how many bytes it has. Updaters that
// do not know them read the section's other keys as before.
inline constexpr char kZstdUrlKey[] = "ZstdURL";
inline constexpr char kZstdBytesKey[] = "ZstdBytes";

// And where a patch from the file's previous release is served, how many
// bytes it has, and the SHA-256 of the file it was made from: it decodes
// to the file only with exactly that file as the decoder's reference.
inline constexpr char kPatchBaseKey[] = "PatchBase";
inline constexpr char kPatchUrlKey[] = "PatchURL";
inline constexpr char kPatchBytesKey[] = "PatchBytes";

}  // namespace update
