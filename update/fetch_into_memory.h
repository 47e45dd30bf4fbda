#pragma once

#include <cstddef>
#include <memory>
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

namespace update {

// FetchIntoMemory started now and finished later, so that bodies that are
// needed together come side by side: over HTTP/2 on one connection, over
// HTTP/1.1 each on its own while the client's connection limit allows.
// Destroying it before Finish cancels the transfer.
class MemoryFetch {
 public:
  // Starts the transfer; throws as HttpClient::Start.
  MemoryFetch(platform::HttpClient& http, std::string url, std::size_t max_bytes);
  MemoryFetch(const MemoryFetch&) = delete;
  MemoryFetch& operator=(const MemoryFetch&) = delete;

  // Drives the client's transfers until this one has ended, and gives its
  // body; once. Throws as FetchIntoMemory.
  std::string Finish();

 private:
  platform::HttpClient& http_;
  const std::string url_;
  const std::size_t max_bytes_;
  std::string body_;
  std::unique_ptr<platform::HttpTransfer> transfer_;
};

}  // namespace update
