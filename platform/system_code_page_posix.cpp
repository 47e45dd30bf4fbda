#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <string>

#include "platform/system_code_page.h"

namespace platform {
namespace {

// The codeset of the locale the environment names for character types;
// "" when the system does not have that locale.
std::string AskCodeset() {
  // A locale object of its own, so that the answer does not depend on
  // whether anyone called setlocale, and no other thread's locale changes.
  const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (environment == static_cast<locale_t>(nullptr)) return "";
  std::string codeset = nl_langinfo_l(CODESET, environment);
  freelocale(environment);
  return codeset;
}

const std::string& Codeset() {
  static const std::string codeset = AskCodeset();
  return codeset;
}

}  // namespace

CodePage SystemCodePage() { return CodePageOfCodeset(Codeset()); }

bool SystemNamesAreUtf8() { return strcasecmp(Codeset().c_str(), "UTF-8") == 0; }

}  // namespace platform
