#include "platform/ini_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ini_content.h"
#include "platform/ini_sections_edit.h"

namespace {

using platform::CodePage;
using platform::ini::AppendLines;
using platform::ini::Content;
using platform::ini::KeyValue;
using platform::ini::SectionEdit;
using platform::ini::SectionsEdit;
using platform::ini::SectionText;
using platform::ini::SetSections;
using platform::ini::SplitSections;
using platform::ini::WithValue;
using platform::ini::WithValues;

TEST(IniSplitSections, PartsJoinBackAndNameTheReadersSections) {
  const struct {
    const char* message;
    std::string bytes;
    std::string preamble;
  } cases[] = {
      {"empty file", "", ""},
      {"no header at all", "; comment\r\nkey=value\r\n", "; comment\r\nkey=value\r\n"},
      {"CR LF", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n", ""},
      {"LF, last line unterminated", "[a]\nx=1\n[b]\ny=2", ""},
      {"a lone CR ends a line", "[a]\rx=1\r[b]\r", ""},
      {"preamble, comments and blank lines go with the part before the next header",
       "; made by hand\r\n\r\n[a]\r\nx=1\r\n; about b\r\n\r\n  [b]  \r\ny=2\r\n",
       "; made by hand\r\n\r\n"},
      {"a line with no closing bracket is no header", "[a]\r\n[not a header\r\n[b]\r\n", ""},
      {"repeated and empty names are each a part", "[a]\r\n[A]\r\n[]\r\n[a]\r\n", ""},
      // 0xB0 0x5D is one double-byte character, so its "]" closes nothing.
      {"a bracket that is a second byte closes nothing", "[a]\r\n[\xB0]\r\nx=1\r\n[b\xB0]]\r\n",
       ""},
      {"a NUL in a header", std::string("[a\0b]\r\n[c]\r\n", 12), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto split = SplitSections(c.bytes, CodePage::k936);
    EXPECT_EQ(split.preamble, c.preamble);
    std::string joined(split.preamble);
    for (const auto& section : split.sections) joined += section.bytes;
    EXPECT_EQ(joined, c.bytes);

    const Content whole(c.bytes, CodePage::k936);
    ASSERT_EQ(split.sections.size(), whole.SectionCount());
    for (std::size_t i = 0; i < split.sections.size(); ++i) {
      EXPECT_EQ(split.sections[i].name, whole.SectionName(i)) << "section " << i;
      const Content alone{std::string(split.sections[i].bytes), CodePage::k936};
      EXPECT_EQ(alone.SectionCount(), 1u) << "section " << i;
    }
  }
}

// Setting several keys at once gives the bytes that setting them one by one
// gives, whether the section is new (written in one go) or not, and however
// the keys and values might be read into each other.
TEST(IniWithValues, GivesWhatSettingEachKeyInTurnGives) {
  const std::string digest(64, 'e');
  const struct {
    const char* message;
    std::string bytes;
    std::string section;
    std::vector<KeyValue> values;
  } cases[] = {
      {"a new section at the end",
       "[a_dll]\r\nDate=2024/01/01\r\n",
       "b_dll",
       {{"Date", "2024/05/10"}, {"SHA256", digest}}},
      {"an empty file", "", "b_dll", {{"Date", "2024/05/10"}, {"SHA256", digest}}},
      {"a last line without its end, LF lines", "[a]\nx=1", "b", {{"Date", "1"}, {"SHA256", "2"}}},
      {"the section is there, one key too",
       "[a]\r\nDate=1\r\n[b]\r\n",
       "A",
       {{"Date", "2"}, {"SHA256", "3"}}},
      {"a name that occurs only as a value is no section",
       "[a]\r\nName=b_dll\r\n",
       "b_dll",
       {{"Date", "2"}, {"SHA256", "3"}}},
      {"the same key twice: the second value wins", "", "b", {{"Date", "1"}, {"date", "2"}}},
      {"a key holding '=' is read as its part before it", "", "b", {{"a=b", "1"}, {"a", "2"}}},
      {"a value holding a line end starts a line of its own",
       "",
       "b",
       {{"Date", "1\r\n[c]"}, {"SHA256", "2"}}},
      {"a key that is a header", "", "b", {{"[c]", "1"}, {"SHA256", "2"}}},
      {"a name without its section's closing bracket", "", "b]", {{"Date", "1"}, {"SHA256", "2"}}},
      // 0xB0 0x5D is one double-byte character: "[b\xB0]" closes no header.
      {"a name whose bracket would be a second byte", "", "b\xB0", {{"Date", "1"}, {"X", "2"}}},
      {"no keys at all", "[a]\r\n", "b", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string one_by_one = c.bytes;
    for (const auto& [key, value] : c.values) {
      one_by_one = WithValue(one_by_one, c.section, key, value, CodePage::k936);
    }
    EXPECT_EQ(WithValues(c.bytes, c.section, c.values, CodePage::k936), one_by_one);
  }
}

// Setting several sections in one go, each within its own lines or appended
// whole, gives the bytes that setting every key of them one by one on the
// whole file gives: whatever order new and old sections come in, whether a
// section is named twice, and where a key's lines could reshape the file.
TEST(IniSetSections, GivesWhatSettingEachKeyInTurnGives) {
  struct Set {
    std::string section;
    std::vector<KeyValue> values;
  };
  const std::string digest(64, 'e');
  const struct {
    const char* message;
    std::string bytes;
    std::vector<Set> sets;
  } cases[] = {
      {"new sections after old ones, and an old one changed",
       "; record\r\n[a_dll]\r\nDate=1\r\n[b_dll]\r\nDate=1\r\n",
       {{"c_dll", {{"Date", "2"}, {"SHA256", digest}}},
        {"A_DLL", {{"Date", "3"}, {"SHA256", digest}}},
        {"d_dll", {{"Date", "4"}}}}},
      {"a section named twice in one go, first new, then with another case",
       "[a]\n",
       {{"b", {{"Date", "1"}}}, {"B", {{"Date", "2"}, {"SHA256", "x"}}}}},
      {"the first of two equal headers is the one set",
       "[a]\r\nDate=1\r\n[x]\r\n[A]\r\nDate=9\r\n",
       {{"a", {{"Date", "2"}}}, {"x", {{"Date", "3"}}}}},
      {"a last line without its end, changed after a section was added",
       "[a]\nDate=1",
       {{"b", {{"Date", "2"}}}, {"a", {{"Date", "3"}, {"SHA256", "4"}}}}},
      {"a last line without its end, its value replaced after an addition",
       "[a]\rDate=1",
       {{"b", {{"Date", "2"}}}, {"a", {{"Date", "3"}}}}},
      {"a comment closes the file without its end",
       "[a]\r\nDate=1\r\n;end",
       {{"a", {{"SHA256", "4"}}}, {"b", {{"Date", "2"}}}}},
      {"an empty file", "", {{"a", {{"Date", "1"}}}, {"b", {{"Date", "2"}}}}},
      {"keys before the first header are no section's", "Date=0\r\n", {{"a", {{"Date", "1"}}}}},
      {"a name that occurs only as a value is no section",
       "[a]\r\nName=b_dll\r\n",
       {{"b_dll", {{"Date", "2"}}}}},
      {"a value holding a line end and a header, then plain sections",
       "[a]\r\nDate=1\r\n",
       {{"b", {{"Date", "1\r\n[c]"}}}, {"c", {{"Date", "2"}}}, {"a", {{"Date", "3"}}}}},
      {"a key that is a header", "[a]\r\n", {{"a", {{"[c]", "1"}}}, {"c", {{"Date", "2"}}}}},
      {"the same key twice in one section", "[a]\r\n", {{"a", {{"Date", "1"}, {"date", "2"}}}}},
      // 0xB0 0x5D is one double-byte character: "[b\xB0]" closes no header.
      {"a name whose bracket would be a second byte",
       "[a]\r\n",
       {{"b\xB0", {{"Date", "1"}}}, {"a", {{"Date", "2"}}}}},
      {"no keys at all", "[a]\r\n", {{"b", {}}, {"a", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string one_by_one = c.bytes;
    std::vector<SectionEdit> edits;
    for (const Set& set : c.sets) {
      for (const auto& [key, value] : set.values) {
        one_by_one = WithValue(one_by_one, set.section, key, value, CodePage::k936);
      }
      edits.push_back({set.section, set.values});
    }
    std::string at_once = c.bytes;
    SetSections(at_once, edits, CodePage::k936);
    EXPECT_EQ(at_once, one_by_one);
    // The same through one edit put into its bytes after every section, as
    // a writer of many batches keeps it: the index follows the bytes.
    SectionsEdit batches(c.bytes, CodePage::k936);
    for (const SectionEdit& edit : edits) {
      batches.Set(edit.section, edit.values);
      batches.Finish();
    }
    EXPECT_EQ(batches.bytes(), one_by_one);
  }
}

TEST(IniSectionText, ReadsBackAsWrittenAndAppendsOnALineOfItsOwn) {
  const std::vector<KeyValue> keys = {
      {"Name", "data\\rates.csv"}, {"Date", "2024/5/1"}, {"Size", "34.1 KB"}};
  const std::string section = SectionText("File1", keys, "\r\n");
  EXPECT_EQ(section, "[File1]\r\nName=data\\rates.csv\r\nDate=2024/5/1\r\nSize=34.1 KB\r\n");

  const struct {
    const char* message;
    std::string before;
    std::string expected;
  } cases[] = {
      {"empty text", "", section},
      {"text with its last line closed", "[a]\r\nx=1\r\n", "[a]\r\nx=1\r\n" + section},
      {"text whose last line is open", "[a]\r\nx=1", "[a]\r\nx=1\r\n" + section},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string text = c.before;
    AppendLines(text, section, "\r\n");
    EXPECT_EQ(text, c.expected);
    const Content read(text, CodePage::k936);
    for (const auto& [key, value] : keys) EXPECT_EQ(read.Value("file1", key), value) << key;
  }
}

// A section name reads back unless a line end splits its header or, in code
// page 936, its last byte opens a character that takes the closing "]".
TEST(IniSectionText, NamesReadBackInTheCharactersOfTheirCodePage) {
  const std::string utf8 = "\xE8\xAF\xB4\xE6\x98\x8E\xE4\xB9\xA6";  // 说明书 in UTF-8, 9 bytes
  const std::string gbk = "\xCB\xB5\xC3\xF7\xCA\xE9";               // 说明书 in GBK
  const struct {
    std::string name;
    bool single_byte;
    bool in_936;
    const char* message;
  } cases[] = {
      {"kelvane_dll", true, true, "ASCII"},
      {utf8, true, false, "UTF-8 text of an odd number of lead-range bytes"},
      {"abc\x81", true, false, "a lone lead byte at the end"},
      {gbk, true, true, "GBK text, whole characters"},
      {"\xB0]", true, true, "a GBK character whose second byte is ]"},
      {"", true, true, "the empty name: [] is a section"},
      {"a\r\nb", false, false, "a line end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ini::SectionNameReadsBack(c.name, CodePage::kSingleByte), c.single_byte)
        << c.message;
    EXPECT_EQ(platform::ini::SectionNameReadsBack(c.name, CodePage::k936), c.in_936) << c.message;
  }
}

}  // namespace
