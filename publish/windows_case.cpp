#include "publish/windows_case.h"

#include <locale.h>
#include <wctype.h>

namespace publish {
namespace {

// C.UTF-8's character classes hold the case of every Unicode letter, in any
// locale this program runs in; the C locale knows ASCII's alone.
locale_t UnicodeCase() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

std::u32string WindowsCaseKey(std::string_view utf8) {
  const locale_t locale = UnicodeCase();
  std::u32string key;
  key.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
    }
    at += length;
    if (locale != locale_t{}) {
      c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
    } else if (c >= U'a' && c <= U'z') {
      c -= U'a' - U'A';
    }
    key.push_back(c);
  }
  return key;
}

}  // namespace publish
