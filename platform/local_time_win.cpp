#include <iterator>
#include <string>
#include <system_error>

#include "platform/date_picture.h"
#include "platform/local_time.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"

namespace platform {

LocalDate Today() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return {local.wYear, local.wMonth, local.wDay};
}

std::string ShortDatePattern() {
  // The system allows pictures of up to 80 characters.
  wchar_t picture[81] = {};
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, picture,
                                     static_cast<int>(std::size(picture)));
  if (length <= 1) return "";
  const std::u16string_view text(reinterpret_cast<const char16_t*>(picture),
                                 static_cast<std::size_t>(length - 1));
  try {
    return PatternFromDatePicture(text, [](std::u16string_view literal) {
      return AnsiFromWide(
          std::wstring_view(reinterpret_cast<const wchar_t*>(literal.data()), literal.size()));
    });
  } catch (const std::system_error&) {
    // Literal text the ANSI code page cannot hold: no pattern to use.
    return "";
  }
}

}  // namespace platform
