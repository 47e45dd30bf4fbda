#pragma once

#include <cstdint>
#include <string>

namespace publish {

// The short human text a manifest's Size shows: whole bytes below 1 KB
// ("512 B"), then KB, MB or GB of 1024 with one decimal ("34.1 KB").
std::string SizeText(std::int64_t bytes);

}  // namespace publish
