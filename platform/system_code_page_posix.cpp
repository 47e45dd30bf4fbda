#include <langinfo.h>
#include <locale.h>

#include "platform/system_code_page.h"

namespace platform {
namespace {

CodePage AskSystem() {
  // A locale object of its own, so that the answer does not depend on
  // whether anyone called setlocale, and no other thread's locale changes.
  const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (environment == static_cast<locale_t>(nullptr)) return CodePage::kSingleByte;
  const CodePage code_page = CodePageOfCodeset(nl_langinfo_l(CODESET, environment));
  freelocale(environment);
  return code_page;
}

}  // namespace

CodePage SystemCodePage() {
  static const CodePage code_page = AskSystem();
  return code_page;
}

}  // namespace platform
