#pragma once

#include <string>

#include "platform/http_client.h"
#include "update/dates.h"
#include "update/window_operations.h"

namespace update {

// Everything the check and the download pass work with.
struct UpdateContext {
  WindowOperations& window;
  platform::HttpClient& http;  // the window's client, shared by every transfer
  std::string app_dir;         // the program directory, ending in "/"
  std::string manifest_url;
  DateSettings dates;
};

}  // namespace update
