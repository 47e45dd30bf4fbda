#include "platform/cookies_applying.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::CookiesApplyingTo;

// A store line as libcurl lists it.
std::string Line(const std::string& domain, bool subdomains, const std::string& path,
                 const std::string& name, const std::string& value,
                 const std::string& expiry = "0") {
  return domain + '\t' + (subdomains ? "TRUE" : "FALSE") + '\t' + path + "\tFALSE\t" + expiry +
         '\t' + name + '\t' + value;
}

// Which cookies of a store apply to a request: the domain, its subdomains
// where the cookie allows them, the path and every path beneath it; and
// what makes two selections equal.
TEST(CookiesApplyingTest, SelectsByDomainAndPath) {
  const struct {
    const char* what;
    std::string line;
    const char* host;
    const char* path;
    bool applies;
  } cases[] = {
      {"the host itself", Line("files.example", false, "/", "a", "1"), "files.example", "/f", true},
      {"another host", Line("files.example", false, "/", "a", "1"), "other.example", "/f", false},
      {"a subdomain of a host-only cookie", Line("example", false, "/", "a", "1"), "files.example",
       "/f", false},
      {"a subdomain where subdomains match", Line(".example", true, "/", "a", "1"), "files.example",
       "/f", true},
      {"the domain itself where subdomains match", Line(".example", true, "/", "a", "1"), "example",
       "/f", true},
      {"a name that only ends like the domain", Line(".example", true, "/", "a", "1"), "badexample",
       "/f", false},
      {"letters of another case", Line("Files.Example", false, "/", "a", "1"), "files.EXAMPLE",
       "/f", true},
      {"an HttpOnly cookie", Line("#HttpOnly_files.example", false, "/", "a", "1"), "files.example",
       "/f", true},
      {"an IPv6 address in brackets", Line("::1", false, "/", "a", "1"), "[::1]", "/f", true},
      {"a path beneath the cookie's", Line("h", false, "/dir", "a", "1"), "h", "/dir/f", true},
      {"a path the cookie's is a prefix of", Line("h", false, "/dir", "a", "1"), "h", "/dirt",
       true},
      {"a path outside the cookie's", Line("h", false, "/dir", "a", "1"), "h", "/other", false},
      {"an empty value", Line("h", false, "/", "a", ""), "h", "/f", true},
      {"a line of another shape", "h\tFALSE\t/", "h", "/f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CookiesApplyingTo(c.host, c.path, {c.line}).empty(), !c.applies) << c.what;
  }

  const std::vector<std::string> store = {Line("h", false, "/", "b", "2"),
                                          Line("h", false, "/", "a", "1")};
  const std::string selected = CookiesApplyingTo("h", "/f", store);
  EXPECT_EQ(CookiesApplyingTo("h", "/f", {store[1], store[0]}), selected) << "in another order";
  EXPECT_EQ(CookiesApplyingTo("h", "/f", {Line("h", false, "/", "b", "2", "1999999999"), store[1]}),
            selected)
      << "another expiry";
  EXPECT_NE(CookiesApplyingTo("h", "/f", {Line("h", false, "/", "b", "3"), store[1]}), selected)
      << "another value";
  EXPECT_NE(CookiesApplyingTo("h", "/f", {store[1]}), selected) << "one fewer";
  EXPECT_EQ(CookiesApplyingTo("h", "/f", {store[0], store[1], Line("x", false, "/", "c", "3")}),
            selected)
      << "one more for another host";
}

}  // namespace
