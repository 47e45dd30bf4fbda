/*
 * Tests for platform::IniFile, which reads profile text: values by section and key, and section
 * names in file order. The tests cover its parsing rules: only ASCII letters fold, one pair of
 * quotes is stripped, names and values are trimmed, NULs cut names and values short, and CR, LF
 * and CR LF line ends are all accepted. They also cover writing in place while keeping every other
 * byte, keys changed together in one file replacement, failures that throw WriteError and leave
 * the directory unchanged, and the object noticing changes made behind its back. Each test writes
 * bytes into a TempDir file, builds an IniFile over that path with code page 936, and checks what
 * comes back against table cases. Each case's `why` text labels its failure message.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "tests/support/rename_watch.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::EntriesIn;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using namespace std::string_literals;

// These files hold names in code page 936, the code page the differential
// test holds the reader to; the system's own may be another.
constexpr platform::CodePage k936 = platform::CodePage::k936;

// Bytes shown with control characters escaped, for failure messages.
std::string Shown(std::string_view bytes) {
  // Escapes CR, LF and NUL and copies every other byte as is, so "k=v\0x\r\n" prints as k=v\0x\r\n
  // and line ends show in a failure message.
  std::string out;
  for (const char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Each case is a whole file, a section and key to request, and the value expected. Literals with
// the s suffix are std::string literals, so the NULs inside them stay in the file; a plain const
// char* would stop at the first NUL.
TEST(IniFileRead, ValuesFollowTheProfileRules) {
  const struct {
    std::string file;
    std::string section;
    std::string key;
    std::string expected;
    const char* why;
  } cases[] = {
      {"[section1]\r\nname1=val1\r\n", "SECTION1", "NaMe1", "val1",
       "section and key names match without regard to case"},
      {"[s]\r\nname2=\"val2\"\r\n", "s", "name2", "val2", "one pair of double quotes goes"},
      {"[s]\r\nk='v'\r\n", "s", "k", "v", "one pair of single quotes goes"},
      {"[s]\r\nk=\"v'\r\n", "s", "k", "\"v'", "quotes that do not match stay"},
      {"[s]\r\nk=\"v\r\n", "s", "k", "\"v", "an opening quote alone stays"},
      {"[s]\r\nk=\"\r\n", "s", "k", "\"", "a lone quote stays"},
      {"[s]\r\nk=\"\"v\"\"\r\n", "s", "k", "\"v\"", "only the outer pair goes"},
      {"[s]\r\nk= \"v\" \r\n", "s", "k", "v", "quotes are seen after trimming"},
      {"[s]\r\nk=1\r\n", "s", "other", "", "a missing key reads empty"},
      {"[s]\r\nk=1\r\n", "t", "k", "", "a missing section reads empty"},
      {"[s]\r\nname3\r\nname3=x\r\n", "s", "name3", "",
       "a line without = is a key without value, and the first key wins"},
      {"[s]\r\nk=\r\n", "s", "k", "", "an empty value"},
      {"[s]\r\n \t\v\f\x1ak \t= \tv \t\v\f\x1a\r\n", "s", "k", "v",
       "names and values are trimmed of spaces, tabs, VT, FF and 0x1A"},
      {"[s]\r\nk=v ;c\r\n", "s", "k", "v ;c", "no inline comments"},
      {"[s]\r\n;k=1\r\n", "s", ";k", "", "a comment line is no key"},
      {"[s]\r\n  ;k=1\r\nk=2\r\n", "s", "k", "2", "a comment may be indented"},
      {"[s]\r\n#k=v\r\n", "s", "#k", "v", "# starts no comment"},
      {"[s]\na=1\n\n\nb=2\n", "s", "b", "2", "LF line ends and blank lines"},
      {"[s]\ra=1\rb=2", "s", "b", "2", "CR line ends"},
      {"[s]\r\n\r\na=1\n\rb=2\r", "s", "b", "2", "mixed line ends"},
      {"[s]\r\nk=first\r\nK=second\r\n", "s", "k", "first", "the first of two keys wins"},
      {"[s]\r\na=1\r\n[S]\r\nb=2\r\n", "s", "b", "", "a repeated section is not merged"},
      {"[s]\r\na=1\r\n[S]\r\na=2\r\n", "s", "a", "1", "reads use the first section"},
      {"[a] junk\r\nk=1\r\n", "a", "k", "1", "a header ends at its last ]"},
      {"[a]b]\r\nk=1\r\n", "a]b", "k", "1", "a ] inside a section name"},
      {"[a]b]\r\nk=1\r\n", "a", "k", "", "the name runs to the last ]"},
      {"[s]\r\n[abc\r\nk=1\r\n", "s", "k", "1", "[ without ] opens no section"},
      {"[s]\r\n[abc=2\r\n", "s", "[abc", "2", "[ without ] is a key line"},
      {"[s]\r\n[abc\r\nk=1\r\n", "abc", "k", "", "[abc is not a section"},
      {"[]\r\nk=1\r\n", "", "k", "1", "[] is a section with an empty name"},
      {"k=1\r\n[s]\r\n", "", "k", "", "lines before the first section belong to none"},
      {"[s]\r\n=val\r\n", "s", "", "val", "an empty key name"},
      {"[s]\r\nk=v\0junk\r\nk2=w\r\n"s, "s", "k", "v", "a value ends at a NUL"},
      {"[s]\r\nk=v\0junk\r\nk2=w\r\n"s, "s", "k2", "w", "the file goes on after a NUL"},
      {"[s]\r\nk\0x=v\r\n"s, "s", "k", "v", "a key name ends at a NUL"},
      {"[a\0b]\r\nk=1\r\n"s, "a", "k", "1", "a section name ends at a NUL"},
      {"Data \0 before\r\n[s]\r\nk=v\r\n"s, "s", "k", "v", "NULs before the first section"},
      {"[s]\r\nk=1\r\n", " s ", "\tk ", "1", "requested names are trimmed like the file's"},
      {"[\xc9\xfd\xbc\xb6]\r\nDate=2024-01-02\r\n", "\xc9\xfd\xbc\xb6", "Date", "2024-01-02",
       "names in a multibyte code page match byte for byte"},
      {"[\xc1\xa1]\r\nk=1\r\n", "\xe1\xa1", "k", "", "only ASCII letters fold"},
      {"[s]\r\nk=\xb2\xe2\xca\xd4\r\n", "s", "k", "\xb2\xe2\xca\xd4", "values are bytes"},
      // "\x81" opens a double-byte character of code page 936; the byte after
      // it belongs to the character, whatever its value.
      {"[\x81"
       "A]\r\nk=1\r\n",
       "\x81"
       "a",
       "k", "", "a second byte A is no letter to fold"},
      {"[\x81"
       "a]\r\nk=1\r\n[\x81"
       "A]\r\nk=2\r\n",
       "\x81"
       "A",
       "k", "2", "section names that differ in a second byte are two sections"},
      {"[\x81"
       "Ab]\r\nk=1\r\n",
       "\x81"
       "AB",
       "k", "1", "a letter after the character folds"},
      {"[s]\r\n\x81"
       "z=1\r\n\x81"
       "Z=2\r\n",
       "s",
       "\x81"
       "Z",
       "2", "key names that differ in a second byte are two keys"},
      {"[s]\r\n[\x81]\r\nk=1\r\n", "s", "k", "1", "a ] that is a second byte closes no header"},
      {"[\x81]]\r\nk=1\r\n", "\x81]", "k", "1", "the ] after the character closes the header"},
      {"[s]\r\nk\x81==v\r\n", "s", "k\x81=", "v", "an = that is a second byte splits no key"},
      {"[s]\r\nk\x81 =v\r\n", "s", "k\x81", "", "a blank that is a second byte is no blank"},
      {"[s]\r\nk=\"\x81\"\r\n", "s", "k", "\"\x81\"", "a quote that is a second byte closes none"},
      {"[s]\r\nurl=http://h/a?b=c\r\n", "s", "url", "http://h/a?b=c", "a value may hold = signs"},
      {"[section]\r\nsome_long_key=a value that is long\0 and its tail\r\nnext_key=two\r\n"s,
       "section", "some_long_key", "a value that is long", "a long value ends at a NUL"},
      {"[section]\r\nsome_long_key=a value that is long\0 and its tail\r\nnext_key=two\r\n"s,
       "section", "next_key", "two", "the line after a long one with a NUL"},
      {"[section]\r\na_long_key_name\0 junk = junk=value\r\n"s, "section", "a_long_key_name",
       "junk=value", "a long key name ends at a NUL; the value follows the first ="},
      {"[a_long_section_name\0ignored]\r\nkey=1\r\n"s, "a_long_section_name", "key", "1",
       "a long section name ends at a NUL"},
      {"[a_long_section]\rfirst_long_key=1\rsecond_long_key=2", "A_LONG_SECTION", "Second_Long_Key",
       "2", "CR line ends after long lines"},
      {"[a_long_section]\nfirst_long_key=first value\nsecond_long_key=second value\n",
       "a_long_section", "second_long_key", "second value", "LF line ends after long lines"},
  };
  // One path is rewritten for every case, and a fresh IniFile is built per case, so no case reads
  // through an object that saw an earlier case's bytes.
  TempDir dir;
  const auto path = dir.File("read.ini");
  for (const auto& c : cases) {
    WriteFileBytes(path, c.file);
    const platform::IniFile ini(path, k936);
    // The message carries the rule, the file with control bytes escaped, and the request, so a
    // failing case can be found in the table.
    EXPECT_EQ(ini.ReadString(c.section, c.key), c.expected)
        << c.why << "\nfile: " << Shown(c.file) << "\nread: [" << c.section << "] " << c.key;
  }
}

// ReadSections is expected to list headers in file order, repeats included. Lines that open no
// section, such as "[abc" or a commented ";[c]", give no entry.
TEST(IniFileRead, SectionNamesInFileOrder) {
  const struct {
    std::string file;
    std::vector<std::string> expected;
    const char* why;
  } cases[] = {
      {"[ section1 ]\r\n[section2]\r\n[section3]\r\n",
       {"section1", "section2", "section3"},
       "file order, trimmed, sections without keys"},
      {"[a]\r\nx=1\r\n[b]\r\n[A]\r\n", {"a", "b", "A"}, "repeated names as often as they occur"},
      {"[]\r\n", {""}, "the empty name"},
      {"[abc\r\n[a] junk\r\n[a]b]\r\n;[c]\r\n", {"a", "a]b"}, "headers up to the last ]"},
      {"  [x]\r\n", {"x"}, "an indented header"},
      {"[a]\r[b]\n[c]", {"a", "b", "c"}, "any line end, the last one optional"},
      {"[a\0b]\r\n[c]\r\n"s, {"a", "c"}, "a name ends at a NUL"},
      {"[\x81]\r\n[\x81]]\r\n[\x81\x81]\r\n",
       {"\x81]", "\x81\x81"},
       "a ] that is the second byte of a double-byte character closes no header"},
      {"no sections\r\nk=v\r\n", {}, "no headers"},
      {"", {}, "an empty file"},
      {"<html><body>Not Found</body></html>\n", {}, "not INI text"},
  };
  TempDir dir;
  const auto path = dir.File("list.ini");
  for (const auto& c : cases) {
    WriteFileBytes(path, c.file);
    // Each case builds a new object over the rewritten file, so earlier results play no part.
    EXPECT_EQ(platform::IniFile(path, k936).ReadSections(), c.expected)
        << c.why << "\nfile: " << Shown(c.file);
  }
}

// Sections with many keys are looked up differently from small ones; the
// rules must not change with the size of a section.
TEST(IniFileRead, SectionsWithManyKeysFollowTheSameRules) {
  // The section "many" starts with a bare key and then gets key0..key19 with values a0..a19. Later
  // come a second KEY5, bare=late, and two keys that differ only in the second byte of a
  // double-byte character. So the first occurrence must still win once a section has more than
  // twenty keys.
  std::string file = "[many]\r\nbare\r\n";
  for (int i = 0; i < 20; ++i) {
    file += "key" + std::to_string(i) + "=a" + std::to_string(i) + "\r\n";
  }
  file +=
      "KEY5=duplicate\r\nbare=late\r\n\x81"
      "a=small\r\n\x81"
      "A=capital\r\n[other]\r\n";
  // The section "other" reuses the same key names with values b0..b19, so a lookup that mixed the
  // two sections would return an a-value.
  for (int i = 0; i < 20; ++i) {
    file += "key" + std::to_string(i) + "=b" + std::to_string(i) + "\r\n";
  }
  // This second header matches "many" without regard to case. Its keys key0 and extra must never
  // be found, because reads use the first section.
  file += "[MANY]\r\nkey0=second section\r\nextra=x\r\n";
  const struct {
    std::string section;
    std::string key;
    std::string expected;
    const char* why;
  } cases[] = {
      {"many", "key0", "a0", "the first key of a large section"},
      {"MANY", "KEY19", "a19", "the last key, in any case"},
      {"many", "key5", "a5", "the first of two keys wins"},
      {"many", "bare", "", "a line without = is a key without value, and it came first"},
      {"other", "key7", "b7", "the same key names in two large sections stay apart"},
      {"other", "Key19", "b19", "the last key of the second section"},
      {"many", "extra", "", "a repeated section is not merged"},
      {"many", "key20", "", "a missing key"},
      {"other", "key", "", "a missing key that is a prefix of present ones"},
      {"many",
       "\x81"
       "A",
       "capital", "keys that differ in the second byte of a character"},
  };
  TempDir dir;
  const auto path = dir.File("many.ini");
  WriteFileBytes(path, file);
  // One object serves every case here, unlike the table tests above, so lookups also run against
  // state left by earlier lookups in the same file.
  const platform::IniFile ini(path, k936);
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key), c.expected)
        << c.why << "\nread: [" << c.section << "] " << c.key;
  }
}

// Names are compared and lines are split several bytes at a time; every
// offset of the byte that matters must give the same answer.
TEST(IniFileRead, NamesAndLineEndsAtEveryOffset) {
  // stored is the byte put in the file, requested is the byte asked for, and same says whether the
  // two must match.
  const struct {
    std::string stored;
    std::string requested;
    bool same;
    const char* why;
  } letters[] = {
      {"A", "a", true, "A and a"},
      {"Z", "z", true, "Z and z"},
      {"q", "Q", true, "q and Q"},
      {"@", "`", false, "@ and ` differ in the case bit but are no letters"},
      {"[", "{", false, "[ and { are no letters"},
      {"^", "~", false, "^ and ~ are no letters"},
      {"_", "\x7f", false, "_ and DEL are no letters"},
      {"\xc1", "\xe1", false, "bytes above ASCII do not fold"},
      {"a", "b", false, "different letters"},
      {"\x81"
       "A",
       "\x81"
       "a",
       false, "a letter that is the second byte of a character"},
      {"\x81\x81"
       "A",
       "\x81\x81"
       "a",
       true, "a letter after a double-byte character"},
  };
  TempDir dir;
  const auto path = dir.File("offsets.ini");
  for (const auto& c : letters) {
    // A stem of 0 to 17 'n' bytes moves the deciding byte to each of those offsets, and "tail"
    // follows so it is never the last byte. For example, at=3 gives "nnnAtail" against "nnnatail".
    for (size_t at = 0; at < 18; ++at) {
      const std::string stem(at, 'n');
      const std::string stored = stem + c.stored + "tail";
      const std::string requested = stem + c.requested + "tail";
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a line of test data
      WriteFileBytes(path, "[" + stored + "]\r\n" + stored + "=found\r\n");
      const platform::IniFile ini(path, k936);
      EXPECT_EQ(ini.ReadString(requested, requested), c.same ? "found" : "")
          << c.why << " at offset " << at;
    }
  }

  // The same file is built with each of the three line ends. Value lengths 0 to 19 put the line
  // end at every offset after "kN=".
  for (const std::string line_end : {"\r\n", "\n", "\r"}) {
    std::string file = "[s]" + line_end;
    for (size_t length = 0; length < 20; ++length) {
      file += "k" + std::to_string(length) + "=" + std::string(length, 'v');
      // Every third value is followed by a NUL and bytes that do not count.
      if (length % 3 == 0) file += "\0 not read"s;
      file += line_end;
    }
    WriteFileBytes(path, file);
    const platform::IniFile ini(path, k936);
    for (size_t length = 0; length < 20; ++length) {
      // Every key is read from one object, so a value that ran past its line end or NUL would show
      // up as a longer string.
      EXPECT_EQ(ini.ReadString("s", "k" + std::to_string(length)), std::string(length, 'v'))
          << "a value of " << length << " bytes, lines ending in " << Shown(line_end);
    }
  }
}

// Puts a regular file "plain" holding `plain_bytes`, an empty directory
// "folder" and a FIFO "fifo" in `dir`, for paths at or under which no profile
// can be read or written.
void MakeOddEntries(const TempDir& dir, std::string_view plain_bytes) {
  // The regular file's bytes are the caller's, so a test can check afterwards that they were not
  // touched.
  WriteFileBytes(dir.File("plain"), plain_bytes);
  std::filesystem::create_directory(dir.File("folder"));
  // Mode 0600 lets this process open the FIFO. An ASSERT inside a void helper returns only from
  // the helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
}

TEST(IniFileRead, PathsThatHoldNoReadableFileReadEmpty) {
  TempDir dir;
  // "plain" holds a valid [s] k=v profile, so an empty read of "plain/update.ini" cannot come from
  // reading "plain" in its place.
  ASSERT_NO_FATAL_FAILURE(MakeOddEntries(dir, "[s]\r\nk=v\r\n"));
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {dir.File("missing.ini"), "a missing file"},
      {dir.File("plain/update.ini"), "a path under a regular file"},
      {dir.File("folder"), "a directory"},
      {dir.File("fifo"), "a FIFO (must not wait for a writer)"},
  };
  // Each path is checked through both read calls, since either may open the file on its own.
  for (const auto& c : cases) {
    const platform::IniFile ini(c.path, k936);
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{}) << c.why;
    EXPECT_EQ(ini.ReadString("s", "k"), "") << c.why;
  }
}

// The arguments of one WriteString call. A case applies its writes in order.
struct Write {
  std::string section;
  std::string key;
  std::string value;
};

TEST(IniFileWrite, EditsKeepEveryOtherByte) {
  const struct {
    // When false, no file exists before the first write. This differs from an existing empty file,
    // which is start "" with exists true.
    bool exists;
    std::string start;
    std::vector<Write> writes;
    std::string expected;
    const char* why;
  } cases[] = {
      {false, "", {{"App", "key", ""}}, "[App]\r\nkey=\r\n", "a missing file is created"},
      {true,
       "",
       {{"App1", "key1", "s1"}, {"App1", "key2", "s2"}, {"App2", "key4", "s4"}},
       "[App1]\r\nkey1=s1\r\nkey2=s2\r\n[App2]\r\nkey4=s4\r\n",
       "keys after the last key, sections at the end, CR LF"},
      {true,
       "[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\n",
       {{"s", "name5", "val5"}},
       "[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\nname5=val5\r\n",
       "a new key after the section's last key"},
      {true,
       "[s]\r\nKey=1\r\nother=2\r\n",
       {{"S", "KEY", "3"}, {"s", "key", "4"}},
       "[s]\r\nKey=4\r\nother=2\r\n",
       "a key written again keeps its place and its case"},
      {true,
       "Data \0 before \0 first \0 section"s,
       {{"section1", "key1", "string1"}},
       "Data \0 before \0 first \0 section\r\n[section1]\r\nkey1=string1\r\n"s,
       "NULs kept, an unterminated last line gets its line end"},
      {true, "[a]\nx=1\n", {{"b", "y", "2"}}, "[a]\nx=1\n[b]\ny=2\n", "LF files get LF"},
      {true, "[a]\rx=1\r", {{"a", "y", "2"}}, "[a]\rx=1\ry=2\r", "CR files get CR"},
      {true, "[a]\nx=1\r\n", {{"a", "y", "2"}}, "[a]\nx=1\r\ny=2\n", "the first line end rules"},
      {true,
       "[s]\r\nk=v",
       {{"s", "n", "1"}},
       "[s]\r\nk=v\r\nn=1\r\n",
       "a key added after an unterminated last line"},
      {true, "[s]\r\nk=v", {{"s", "k", "w"}}, "[s]\r\nk=w", "a replaced last line stays as it was"},
      {true, "[s]", {{"s", "k", "v"}}, "[s]\r\nk=v\r\n", "after an unterminated header"},
      {true,
       "[s]\r\nk=1\r\n[Last_Section]",
       {{"LAST_section", "k", "2"}},
       "[s]\r\nk=1\r\n[Last_Section]\r\nk=2\r\n",
       "the last section, named in another case"},
      {true,
       "[s]\r\nk=last_section\r\n[xlast_section]\r\n",
       {{"last_section", "k", "2"}},
       "[s]\r\nk=last_section\r\n[xlast_section]\r\n[last_section]\r\nk=2\r\n",
       "a name met only inside other lines names no section"},
      {true,
       "[a]\r\n[b]\r\nx=1\r\n",
       {{"a", "k", "v"}},
       "[a]\r\nk=v\r\n[b]\r\nx=1\r\n",
       "a section without keys gets the key right after its header"},
      {true,
       "[a]\r\nx=1\r\n\r\n; note\r\n[b]\r\n",
       {{"a", "y", "2"}},
       "[a]\r\nx=1\r\ny=2\r\n\r\n; note\r\n[b]\r\n",
       "blank lines and comments after the last key stay after it"},
      {true,
       "[s]\r\na=1\r\n[s]\r\nb=2\r\n",
       {{"s", "b", "3"}},
       "[s]\r\na=1\r\nb=3\r\n[s]\r\nb=2\r\n",
       "writes use the first of two sections"},
      {true,
       "[s]\r\nname3\r\n",
       {{"s", "name3", "x"}},
       "[s]\r\nname3=x\r\n",
       "a key without = gets one"},
      {true,
       "[s]\r\nk \0junk\x81\r\n"s,
       {{"s", "k", "v"}},
       "[s]\r\nk=v\r\n",
       "the = goes right after the name, where no lead byte can take it as its second byte"},
      {true,
       "[s]\r\n  k = \"old\" \r\n",
       {{"s", "k", "new"}},
       "[s]\r\n  k =new\r\n",
       "the line keeps its bytes up to the ="},
      {true,
       "[s]\r\nk=v\0tail\r\nz=1\r\n"s,
       {{"s", "z", "2"}},
       "[s]\r\nk=v\0tail\r\nz=2\r\n"s,
       "NULs in other lines are kept"},
      {true,
       "k=0\r\n[s]\r\n",
       {{"s", "k", "1"}},
       "k=0\r\n[s]\r\nk=1\r\n",
       "lines before the first section are not the section's"},
      {true, "[]\r\n", {{"", "k", "v"}}, "[]\r\nk=v\r\n", "the section with the empty name"},
      {true,
       "[s]\r\n;k=1\r\n",
       {{"s", "k", "2"}},
       "[s]\r\nk=2\r\n;k=1\r\n",
       "a commented-out key is no key"},
      {true,
       "[big]\r\nk0=0\r\nk1=1\r\nk2=2\r\nk3=3\r\nk4=4\r\nk5=5\r\nk6=6\r\nk7=7\r\nk8=8\r\n"
       "k9=9\r\n[next]\r\n",
       {{"BIG", "K9", "x"}, {"big", "k10", "y"}},
       "[big]\r\nk0=0\r\nk1=1\r\nk2=2\r\nk3=3\r\nk4=4\r\nk5=5\r\nk6=6\r\nk7=7\r\nk8=8\r\n"
       "k9=x\r\nk10=y\r\n[next]\r\n",
       "a section with many keys is edited the same way"},
      {true,
       "[s]\r\nk=1\r\n",
       {{"\xc9\xfd\xbc\xb6_exe", "Date", "2024/1/2"}},
       "[s]\r\nk=1\r\n[\xc9\xfd\xbc\xb6_exe]\r\nDate=2024/1/2\r\n",
       "multibyte names are written as given"},
      {true,
       "[\x81"
       "A]\r\nk=1\r\n",
       {{"\x81"
         "a",
         "k", "2"}},
       "[\x81"
       "A]\r\nk=1\r\n[\x81"
       "a]\r\nk=2\r\n",
       "a section name that differs in a second byte is another section"},
      {true,
       "[s]\r\n\x81"
       "A=1\r\n",
       {{"s",
         "\x81"
         "a",
         "2"}},
       "[s]\r\n\x81"
       "A=1\r\n\x81"
       "a=2\r\n",
       "a key name that differs in a second byte is another key"},
      {true,
       "[s]\r\n[\x81]\r\n",
       {{"s", "k", "1"}},
       "[s]\r\n[\x81]\r\nk=1\r\n",
       "a line whose ] is a second byte is a key line of the section above"},
  };
  // A new TempDir per case, so the directory listing check at the end sees only this case's files.
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.File("update.ini");
    if (c.exists) WriteFileBytes(path, c.start);
    platform::IniFile ini(path, k936);
    // All writes go through one object, so later writes start from state the earlier ones left in
    // it.
    for (const auto& w : c.writes) ini.WriteString(w.section, w.key, w.value);
    // Comparing escaped forms makes gtest's diff show line ends and NULs.
    EXPECT_EQ(Shown(ReadFileBytes(path)), Shown(c.expected))
        << c.why << "\nstart: " << Shown(c.start);

    // Only the last write is read back, because earlier ones may be overwritten. In the case
    // {"S","KEY","3"},{"s","key","4"}, for example, the value read is "4". Every case has at least
    // one write, so back() is valid.
    const auto& last = c.writes.back();
    EXPECT_EQ(ini.ReadString(last.section, last.key), last.value)
        << c.why << ": the writing object reads its write back";
    // A fresh object has only the file's bytes to go on, so this checks the file itself and not
    // the writer's memory of it.
    EXPECT_EQ(platform::IniFile(path, k936).ReadString(last.section, last.key), last.value)
        << c.why << ": a fresh object reads the write back";
    // Only update.ini may remain, so any side file used while writing must be gone.
    EXPECT_EQ(EntriesIn(dir.path()), std::set<std::string>{"update.ini"})
        << c.why << ": no temporary file remains";
  }
}

// Mode 0640 is set explicitly, so the check does not depend on the umask.
TEST(IniFileWrite, KeepsThePermissionBits) {
  TempDir dir;
  const auto path = dir.File("update.ini");
  WriteFileBytes(path, "[s]\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  platform::IniFile(path, k936).WriteString("s", "k", "v");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask 07777 keeps permission and setuid, setgid and sticky bits and drops the file type
  // bits: a regular file's 0100640 becomes 0640.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(IniFileWrite, FailuresThrowAndLeaveEverythingAsItWas) {
  TempDir dir;
  // "plain" gets known bytes that the checks after the loop compare.
  ASSERT_NO_FATAL_FAILURE(MakeOddEntries(dir, "not a directory"));
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {dir.File("plain/update.ini"), "the parent is a regular file"},
      {dir.File("missing/update.ini"), "the parent does not exist"},
      {dir.File("folder"), "the target is a directory"},
      {dir.File("fifo"), "the target is a FIFO, which cannot be read"},
  };
  // One listing taken before every case, so a file left by any case breaks the comparison for it
  // and for the rest.
  const auto before = EntriesIn(dir.path());
  for (const auto& c : cases) {
    platform::IniFile ini(c.path, k936);
    // try and ADD_FAILURE are used instead of EXPECT_THROW so the message of the caught WriteError
    // can be checked. A write that does not throw is still reported.
    try {
      ini.WriteString("s", "k", "v");
      ADD_FAILURE() << c.why << ": the write did not fail";
    } catch (const platform::WriteError& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to write to " + c.path) << c.why;
    }
    EXPECT_EQ(EntriesIn(dir.path()), before) << c.why;
  }
  // The entries the failed writes aimed at keep their bytes, their emptiness and their type.
  EXPECT_EQ(ReadFileBytes(dir.File("plain")), "not a directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder")));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.File("fifo")));
}

// Lowers the largest file size this process may write, which holds for root
// as well; a write beyond it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit is lowered, because its default action ends the process.
  // Only the soft limit drops; the hard limit stays, so the destructor may raise the soft limit
  // back again without privilege.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit lowered{bytes, old_.rlim_max};
    // A test asserts ok() so that a refused setrlimit stops it, instead of a write that then
    // succeeds being reported as a missing failure.
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // Restores the limit first and then the handler, so the default SIGXFSZ action never returns
  // while the low limit still holds.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  // The limits in force before construction, put back by the destructor.
  rlimit old_{};
  // The handler SIGXFSZ had before construction. signal() returns it and the destructor reinstalls
  // it.
  sighandler_t old_handler_ = SIG_DFL;
  bool ok_ = false;
};

// The original is 40 bytes and the new Date makes it 42, so a 16-byte limit makes writing the
// replacement fail partway.
TEST(IniFileWrite, AFailedWriteOfAnExistingFileKeepsItWhole) {
  TempDir dir;
  const auto path = dir.File("update.ini");
  const std::string original = "[a]\r\nDate=2024/1/1\r\n[b]\r\nDate=2024/1/1\r\n";
  WriteFileBytes(path, original);
  platform::IniFile ini(path, k936);
  // The object reads the file before the failed write, and the read at the end checks that it
  // still reports the old value after the failure.
  ASSERT_EQ(ini.ReadString("a", "Date"), "2024/1/1");
  {
    // The limit lives in this block, so it is lifted before the checks below read the file and
    // list the directory.
    const FileSizeLimit limit(16);
    ASSERT_TRUE(limit.ok());
    try {
      ini.WriteString("a", "Date", "2025/12/31");
      ADD_FAILURE() << "the write did not fail";
    } catch (const platform::WriteError& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
  }
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(EntriesIn(dir.path()), std::set<std::string>{"update.ini"});
  EXPECT_EQ(ini.ReadString("a", "Date"), "2024/1/1");
}

// A record entry's keys change together: one rename puts all of them in
// place, in a section that is there or a new one, and a write that fails
// leaves every one of them as it was.
// The keys of one section (WriteStrings) or of several (WriteSections)
// change in one replacement: never some of them without the others.
TEST(IniFileWrite, SeveralKeysChangeInOneReplacement) {
  TempDir dir;
  const auto path = dir.File("update.ini");
  const std::string original = "[a_dll]\r\nDate=2024/01/01\r\n[b_dll]\r\nDate=2024/01/01\r\n";
  WriteFileBytes(path, original);
  platform::IniFile ini(path, k936);
  // 64 bytes, the length of a SHA-256 digest in hex.
  const std::string digest(64, 'e');
  {
    // Room for the new Date alone, but not for the digest as well, nor for
    // the second section: written one key at a time, the Date would change
    // and the rest would not.
    const FileSizeLimit limit(original.size() + 8);
    ASSERT_TRUE(limit.ok());
    EXPECT_THROW(ini.WriteStrings("a_dll", {{"Date", "2024/05/10"}, {"SHA256", digest}}),
                 platform::WriteError);
    EXPECT_THROW(ini.WriteSections({{"a_dll", {{"Date", "2024/05/10"}}},
                                    {"c_dll", {{"Date", "2024/05/11"}, {"SHA256", digest}}}}),
                 platform::WriteError);
  }
  // After both failed calls the file keeps all 52 original bytes and no side file remains.
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(EntriesIn(dir.path()), std::set<std::string>{"update.ini"});

  // The watch starts after the failed calls, so the count below covers only the two successful
  // calls.
  testing_support::RenameWatch watch(dir.path());
  ini.WriteStrings("a_dll", {{"Date", "2024/05/10"}, {"SHA256", digest}});
  // A_DLL matches the existing a_dll without regard to case, so SHA256=cd replaces the digest
  // written just before and the header keeps its case. c_dll and d_dll are new and are appended in
  // the order given.
  ini.WriteSections({{"c_dll", {{"Date", "2024/05/11"}, {"SHA256", "ab"}}},
                     {"d_dll", {{"Date", "2024/05/12"}}},
                     {"A_DLL", {{"SHA256", "cd"}}}});
  EXPECT_EQ(watch.RenamesOnto("update.ini"), 2) << "one replacement per call";
  EXPECT_EQ(Shown(ReadFileBytes(path)),
            Shown("[a_dll]\r\nDate=2024/05/10\r\nSHA256=cd\r\n[b_dll]\r\nDate=2024/01/01\r\n"
                  "[c_dll]\r\nDate=2024/05/11\r\nSHA256=ab\r\n[d_dll]\r\nDate=2024/05/12\r\n"));
  constexpr std::string_view keys[] = {"date", "SHA256", "missing"};
  // ReadStrings returns one value per key in the order asked. "date" matches Date by folding and
  // "missing" gives an empty string.
  EXPECT_EQ(ini.ReadStrings("A_dll", keys), (std::vector<std::string>{"2024/05/10", "cd", ""}));
  // A missing section still gives one empty string per key requested.
  EXPECT_EQ(ini.ReadStrings("e_dll", keys), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(EntriesIn(dir.path()), std::set<std::string>{"update.ini"});
}

// Ways of changing the file behind a reader's back that keep its size and,
// where a later step says so, its modification time.
void RenameOver(const std::string& path, const std::string& bytes) {
  // Writes to a side file and copies the original's access and modification times onto it. A
  // rename then replaces the path, so with bytes of equal length only the file's identity changes.
  const auto other = path + ".new";
  WriteFileBytes(other, bytes);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // utimensat takes the access time first and the modification time second.
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
}

// The times are read before the write and set back afterwards, so size and modification time match
// the old file when the new bytes are as long.
void RewriteInPlaceKeepingMtime(const std::string& path, const std::string& bytes) {
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  WriteFileBytes(path, bytes);
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Ignores the bytes and changes k to 2 through a separate object. On "[s]\r\nk=1\r\n" this gives
// the same file as the other helpers, and its signature fits the change tables.
void WriteThroughAnotherObject(const std::string& path, const std::string&) {
  platform::IniFile(path, k936).WriteString("s", "k", "2");
}

// A writer keeps what it wrote to set the next sections in; a file changed
// behind its back in between, even to the same size and time, is what the
// next write starts from.
TEST(IniFileWrite, AChangeBetweenTwoWritesIsKept) {
  // Each change function rewrites path to the given bytes by its own means.
  const struct {
    void (*change)(const std::string& path, const std::string& bytes);
    const char* why;
  } cases[] = {
      {RenameOver, "renamed over, same size and time"},
      {RewriteInPlaceKeepingMtime, "rewritten in place, same size and time"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to every failure in this iteration, including ASSERTs inside
    // the change helpers.
    SCOPED_TRACE(c.why);
    TempDir dir;
    const auto path = dir.File("update.ini");
    // No file exists yet. The first call creates "[a]\r\nDate=1\r\n[b]\r\nDate=1\r\n", 26 bytes,
    // the same length as the changed file.
    platform::IniFile ini(path, k936);
    ini.WriteSections({{"a", {{"Date", "1"}}}, {"b", {{"Date", "1"}}}});
    c.change(path, "[a]\r\nDate=7\r\n[b]\r\nDate=1\r\n");
    // If this call started from what the object itself wrote, a would go back to Date=1. The
    // expected bytes keep the outside change Date=7.
    ini.WriteSections({{"b", {{"Date", "2"}}}, {"c", {{"Date", "3"}}}});
    EXPECT_EQ(Shown(ReadFileBytes(path)),
              Shown("[a]\r\nDate=7\r\n[b]\r\nDate=2\r\n[c]\r\nDate=3\r\n"));
  }
}

TEST(IniFileCache, AFileChangedBetweenReadsReadsNew) {
  const struct {
    void (*change)(const std::string& path, const std::string& bytes);
    // When true, the test waits and reads once more before changing the file, so the change is no
    // longer recent when the object looks.
    bool settle;
    const char* why;
  } cases[] = {
      {RenameOver, false, "renamed over, same size and mtime"},
      {RenameOver, true, "renamed over, same size and mtime, after the change settled"},
      {RewriteInPlaceKeepingMtime, false, "rewritten in place, same size and mtime"},
      {RewriteInPlaceKeepingMtime, true, "rewritten in place, after the change settled"},
      {WriteThroughAnotherObject, true, "written through another IniFile"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.File("tmp.ini");
    WriteFileBytes(path, "[s]\r\nk=1\r\n");
    // The object is const, so ReadString and ReadSections are const and must still notice the new
    // file.
    const platform::IniFile ini(path, k936);
    ASSERT_EQ(ini.ReadString("s", "k"), "1") << c.why;
    if (c.settle) {
      // A change this recent may be re-checked byte for byte; once it is
      // older, only the file's identity and times can reveal the next one.
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      ASSERT_EQ(ini.ReadString("s", "k"), "1") << c.why;
    }
    c.change(path, "[s]\r\nk=2\r\n");
    EXPECT_EQ(ini.ReadString("s", "k"), "2") << c.why;
    // ReadSections must also reflect the new file through the same object.
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"s"}) << c.why;
  }
}

// The file is missing, then present, then unlinked, then recreated with another section, and each
// read must match the file at that moment.
TEST(IniFileCache, AFileThatComesAndGoesIsSeenEachTime) {
  TempDir dir;
  const auto path = dir.File("tmp.ini");
  const platform::IniFile ini(path, k936);
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{});
  WriteFileBytes(path, "[a]\r\nk=1\r\n");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"a"});
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{});
  EXPECT_EQ(ini.ReadString("a", "k"), "");
  WriteFileBytes(path, "[b]\r\nk=2\r\n");
  EXPECT_EQ(ini.ReadString("b", "k"), "2");
  // Section a was in an earlier file at this path. It must not come back once a different file
  // takes its place.
  EXPECT_EQ(ini.ReadString("a", "k"), "");
}

// A moved-to object keeps the path and works. first and second are not used after their moves.
TEST(IniFileCache, AMovedObjectKeepsWorking) {
  TempDir dir;
  const auto path = dir.File("update.ini");
  WriteFileBytes(path, "[a]\r\nk=1\r\n");
  platform::IniFile first(path, k936);
  ASSERT_EQ(first.ReadString("a", "k"), "1");
  // Move construction, followed by a write and a read through the new object.
  platform::IniFile second(std::move(first));
  second.WriteString("a", "k", "2");
  EXPECT_EQ(second.ReadString("a", "k"), "2");
  platform::IniFile third(dir.File("other.ini"), k936);
  // Move assignment over an object built for another path; path() must then return the moved-in
  // path.
  third = std::move(second);
  EXPECT_EQ(third.path(), path);
  EXPECT_EQ(third.ReadString("a", "k"), "2");
}

}  // namespace
