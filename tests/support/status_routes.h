#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

namespace testing_support {

// The routes of statuses and redirects that the HTTP client's and the
// download's tests share, added to `server`:
//   /binary          `binary` (which must outlive the server's use of it);
//                    counted in `binary_requests` when one is given
//   /empty           an empty body
//   /no-content      204
//   /missing         404 with a body
//   /broken          500 with a body
//   /moved-nowhere   302 without a Location
//   /not-modified    304
//   /hops/N          N redirects, each with a body of its own that must not
//                    reach the caller, before the body "arrived"
//   /relative/start  a relative redirect to /hops/0
//   /loop            a redirect to itself
//   /to-file         a redirect to file://<local_file>
void AddStatusRoutes(httplib::Server& server, const std::string& binary,
                     const std::string& local_file, std::atomic<int>* binary_requests = nullptr);

}  // namespace testing_support
