#include "update/fetch_into_memory.h"

#include <string_view>

namespace update {

std::string FetchIntoMemory(platform::HttpClient& http, const std::string& url,
                            std::size_t max_bytes) {
  std::string body;
  http.Get(url, [&](std::string_view bytes) {
    if (bytes.size() > max_bytes - body.size()) {
      throw BodyTooLarge("more than " + std::to_string(max_bytes) + " bytes from " + url);
    }
    body.append(bytes);
  });
  return body;
}

}  // namespace update
