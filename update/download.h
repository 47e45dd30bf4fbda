#pragma once

#include <string>

#include "platform/http_client.h"
#include "platform/path_beneath.h"
#include "update/expected_body.h"

namespace update {

// Fetches url through the window's HTTP client and puts the body at target.
// True only when the complete body is in place. The body streams into a
// temporary file beside the target, which replaces the target in one step
// once everything has arrived; on any failure the target is left exactly as
// it was and nothing else remains. A target named beneath a root stays
// inside it, and one that is no regular file is not replaced (see
// platform::ReplacementFile). Shows nothing and never throws: a failed
// transfer, a file that cannot be written and a lack of memory all give
// false, while a programming error, such as a call from within a transfer of
// the same client, ends the program.
//
// A body that does not meet `expected` (BodyCheck) fails the same way, before
// the target is touched.
bool DownloadToFile(platform::HttpClient& IdHTTP1, const std::string& url,
                    const platform::PathBeneath& target,
                    const ExpectedBody& expected = {}) noexcept;

}  // namespace update
