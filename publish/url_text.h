#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace publish {

// A base URL as --base-url takes it: "http://" or "https://", a host, and an
// optional path, in printable ASCII without spaces, "\", a query or a
// fragment, every "%" starting an escape of two hex digits. Returns it ending
// in "/", so that a content path appended to it lands below it; nullopt for
// anything else.
std::optional<std::string> ParseBaseUrl(std::string_view text);

// A relative path with every byte percent-encoded except the unreserved ones
// (letters, digits, "-", ".", "_", "~") and "/".
std::string PercentEncodePath(std::string_view path);

// Undoes percent-encoding; nullopt for a "%" without two hex digits after it.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace publish
