#include "update/windows_file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::CodePage;

// The places Windows cannot hold under the name written, and those it can;
// the rule reads a path as the name rule gives it, "/" between the parts.
TEST(WindowsFileNames, NamesWindowsTakesForSomethingElseAreRefused) {
  const struct {
    std::string path;
    CodePage code_page;
    const char* says;  // a part of the refusal; nullptr: accepted
  } cases[] = {
      {"CON", CodePage::kSingleByte, "\"CON\" for a device"},
      {"nul.txt", CodePage::kSingleByte, "\"nul\" for a device"},
      {"sub/Aux.tar.gz", CodePage::kSingleByte, "\"Aux\" for a device"},
      {"prn .log", CodePage::kSingleByte, "for a device"},
      {"com1", CodePage::kSingleByte, "for a device"},
      {"LPT9.dll", CodePage::kSingleByte, "for a device"},
      {"CON/x.txt", CodePage::kSingleByte, "for a device"},
      {"a.txt.", CodePage::kSingleByte, "dots and blanks that end a name"},
      {"a.txt ", CodePage::kSingleByte, "dots and blanks that end a name"},
      {"data./x.txt", CodePage::kSingleByte, "dots and blanks that end a name"},
      {"what?.txt", CodePage::kSingleByte, "the character \"?\""},
      {"a<b>c", CodePage::kSingleByte, "the character \"<\""},
      {"say \"hi\".txt", CodePage::kSingleByte, "the character \"\"\""},
      {"a|b", CodePage::kSingleByte, "the character \"|\""},
      {"star*.txt", CodePage::kSingleByte, "the character \"*\""},
      {"tab\tname.txt", CodePage::kSingleByte, "control characters"},
      {"MOLTAR~1.EXE", CodePage::kSingleByte, "short (8.3) name"},
      {"sub/PROGR~12", CodePage::kSingleByte, "short (8.3) name"},
      {"ab12cd~3.txt", CodePage::kSingleByte, "short (8.3) name"},
      // Each a byte of "|" or "~" that is the second byte of a character in
      // code page 936, but the character itself there.
      {"\x81|.txt", CodePage::kSingleByte, "the character \"|\""},
      {"\x81|.txt", CodePage::k936, nullptr},
      {"AB\x81~1.txt", CodePage::kSingleByte, "short (8.3) name"},
      {"AB\x81~1.txt", CodePage::k936, nullptr},
      // What Windows holds as written.
      {"kelvane.dll", CodePage::kSingleByte, nullptr},
      {"./sub//x.txt", CodePage::kSingleByte, nullptr},
      {"CONFIG.SYS", CodePage::kSingleByte, nullptr},
      {"console.log", CodePage::kSingleByte, nullptr},
      {"COM10", CodePage::kSingleByte, nullptr},
      {"LPT0.txt", CodePage::kSingleByte, nullptr},
      {"a.b.c", CodePage::kSingleByte, nullptr},
      {".hidden", CodePage::kSingleByte, nullptr},
      {"backup~1.tar.gz", CodePage::kSingleByte, nullptr},
      {"longername~1.txt", CodePage::kSingleByte, nullptr},
      {"MOLTAR~1.EXEC", CodePage::kSingleByte, nullptr},
      {"x~y.txt", CodePage::kSingleByte, nullptr},
      {"~1", CodePage::kSingleByte, "short (8.3) name"},
      // 乗.dll: a second byte 0x5C, one character in code page 936.
      {"\x81\x5C.dll", CodePage::k936, nullptr},
  };
  for (const auto& c : cases) {
    const std::string problem = update::WindowsNameProblem(c.path, c.code_page);
    if (c.says == nullptr) {
      EXPECT_EQ(problem, "") << c.path;
    } else {
      EXPECT_NE(problem.find(c.says), std::string::npos) << c.path << ": " << problem;
    }
  }
}

}  // namespace
