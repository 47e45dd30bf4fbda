/*
 * Maps a locale's codeset name either to code page 936 or to byte-by-byte counting.
 */
#include "platform/system_code_page.h"

#include <algorithm>
#include <array>

namespace platform {

CodePage CodePageOfCodeset(std::string_view codeset) {
  static constexpr std::array<std::string_view, 5> kCodePage936 = {"GBK", "GB18030", "GB2312",
                                                                   "EUC-CN", "CP936"};
  // A case-insensitive match with any of the five GBK-family names gives 936; anything else, the
  // empty name included, counts byte by byte.
  const bool is_936 = std::any_of(kCodePage936.begin(), kCodePage936.end(), [&](auto name) {
    return EqualsIgnoringCase(name, codeset, CodePage::kSingleByte);
  });
  return is_936 ? CodePage::k936 : CodePage::kSingleByte;
}

}  // namespace platform
