#include "platform/cookies_applying.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/code_page_text.h"

namespace platform {
namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

enum Field : std::size_t { kDomain, kSubdomains, kPath, kSecure, kExpiry, kName, kValue, kFields };

// Whether `host` lies in `domain`: it is the domain, or, where subdomains
// match, a name ending in "." followed by it. Host names are ASCII (IDNA),
// so no code page's double-byte rule applies to them.
bool InDomain(std::string_view host, std::string_view domain, bool subdomains) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (EqualsIgnoringCase(host, domain, CodePage::kSingleByte)) return true;
  return subdomains && host.size() > domain.size() &&
         host[host.size() - domain.size() - 1] == '.' &&
         EqualsIgnoringCase(host.substr(host.size() - domain.size()), domain,
                            CodePage::kSingleByte);
}

}  // namespace

std::string CookiesApplyingTo(std::string_view host, std::string_view path,
                              const std::vector<std::string>& store) {
  // An IPv6 address comes in brackets in an address, without them in a
  // cookie's domain.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::vector<std::string> applying;
  for (const std::string& line : store) {
    std::array<std::string_view, kFields> fields;
    std::string_view rest = line;
    std::size_t count = 0;
    for (; count < kFields && !rest.empty(); ++count) {
      const std::size_t tab = count + 1 < kFields ? rest.find('\t') : std::string_view::npos;
      fields[count] = rest.substr(0, tab);
      rest = tab == std::string_view::npos ? std::string_view{} : rest.substr(tab + 1);
    }
    // The value may be empty, and then the line may end before it.
    if (count < kValue) continue;
    std::string_view domain = fields[kDomain];
    if (domain.starts_with(kHttpOnlyPrefix)) domain.remove_prefix(kHttpOnlyPrefix.size());
    if (!InDomain(host, domain, fields[kSubdomains] == "TRUE")) continue;
    if (!path.starts_with(fields[kPath])) continue;
    std::string entry;
    for (const Field field : {kDomain, kSubdomains, kPath, kName, kValue}) {
      entry.append(field == kDomain ? domain : fields[field]);
      entry += '\t';
    }
    applying.push_back(std::move(entry));
  }
  std::sort(applying.begin(), applying.end());
  std::string text;
  for (const std::string& entry : applying) text += entry + '\n';
  return text;
}

}  // namespace platform
