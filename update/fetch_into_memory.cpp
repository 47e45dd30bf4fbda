#include "update/fetch_into_memory.h"

#include <string_view>
#include <utility>

namespace update {

MemoryFetch::MemoryFetch(platform::HttpClient& http, std::string url, std::size_t max_bytes)
    : http_(http), url_(std::move(url)), max_bytes_(max_bytes) {
  transfer_ = http_.Start(url_, {}, [this](std::string_view bytes) {
    if (bytes.size() > max_bytes_ - body_.size()) {
      throw BodyTooLarge("more than " + std::to_string(max_bytes_) + " bytes from " + url_);
    }
    body_.append(bytes);
  });
}

std::string MemoryFetch::Finish() {
  http_.Finish(*transfer_);
  return std::move(body_);
}

std::string FetchIntoMemory(platform::HttpClient& http, const std::string& url,
                            std::size_t max_bytes) {
  return MemoryFetch(http, url, max_bytes).Finish();
}

}  // namespace update
