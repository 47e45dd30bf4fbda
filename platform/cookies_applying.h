#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The cookies of a store that a request to `host` and `path` may carry, as
// one text that is equal for two stores exactly when the same cookies with
// the same values apply. `store` lists the cookies as libcurl does, one line
// each with tab-separated fields: domain (prefixed "#HttpOnly_" for an
// HttpOnly cookie), whether subdomains match, path, secure, expiry, name,
// value. Lines of another shape are left out.
//
// It errs towards too many, so that no change to a cookie the request does
// carry goes unseen: a path matches every path it is a prefix of, a secure
// cookie counts for http as well, and a cookie past its expiry still counts.
// The expiry itself is left out of the text, so that a server that only
// pushes it on changes nothing.
std::string CookiesApplyingTo(std::string_view host, std::string_view path,
                              const std::vector<std::string>& store);

}  // namespace platform
