#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace publish {

// The bytes of the regular file at path, at most max_bytes of them. Throws
// PublishError naming the file when it cannot be read or is larger.
std::string ReadWholeFile(const std::string& path, std::size_t max_bytes = SIZE_MAX);

// The same, or nullopt when nothing is at path.
std::optional<std::string> ReadFileIfPresent(const std::string& path,
                                             std::size_t max_bytes = SIZE_MAX);

// Writes bytes as the whole new content of path. Throws PublishError.
void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace publish
