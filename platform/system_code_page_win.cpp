#include "platform/scoped_handle_win.h"
#include "platform/system_code_page.h"

namespace platform {

// The system's ANSI code page, which the profile functions read names in:
// 936 is the double-byte one of simplified Chinese; every other code page
// counts byte by byte here.
CodePage SystemCodePage() { return GetACP() == 936 ? CodePage::k936 : CodePage::kSingleByte; }

bool SystemNamesAreUtf8() { return GetACP() == CP_UTF8; }

}  // namespace platform
