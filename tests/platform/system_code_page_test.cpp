/*
 * Checks that CodePageOfCodeset maps the GBK family of codeset names to code page 936, whatever
 * the letter case. Every other name gives the single-byte page, including UTF-8, the empty name
 * and the near miss GBK2.
 */
#include "platform/system_code_page.h"

#include <gtest/gtest.h>

namespace {

using platform::CodePage;

TEST(SystemCodePage, TheGbkFamilyIsCodePage936AndEveryOtherCodesetSingleByte) {
  const struct {
    const char* codeset;
    CodePage code_page;
  } cases[] = {
      {"GBK", CodePage::k936},
      {"gb18030", CodePage::k936},
      {"GB2312", CodePage::k936},
      {"EUC-CN", CodePage::k936},
      {"UTF-8", CodePage::kSingleByte},
      {"ANSI_X3.4-1968", CodePage::kSingleByte},
      {"ISO-8859-1", CodePage::kSingleByte},
      {"", CodePage::kSingleByte},
      {"GBK2", CodePage::kSingleByte},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::CodePageOfCodeset(c.codeset), c.code_page) << c.codeset;
  }
}

}  // namespace
