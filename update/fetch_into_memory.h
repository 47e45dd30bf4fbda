#pragma once

#include <cstddef>
#include <string>

#include "platform/http_client.h"

namespace update {

// A body longer than the caller allows. Counts as a failed transfer.
class BodyTooLarge : public platform::HttpError {
 public:
  using platform::HttpError::HttpError;
};

// Fetches url through the window's HTTP client and gives the whole body, held
// in memory. The bytes are counted as they arrive, so a body longer than
// max_bytes stops the transfer at once, whether or not the server announced
// a length (libcurl does not enforce a size limit on a body without one):
// BodyTooLarge then. Every other failure of the transfer throws
// platform::HttpError.
std::string FetchIntoMemory(platform::HttpClient& http, const std::string& url,
                            std::size_t max_bytes);

}  // namespace update
