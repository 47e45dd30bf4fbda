#include "update/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_dates.h"

namespace update {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Day/month/year with dots and a four-digit year; today is 16 December 2026.
DateSettings GermanSettings() {
  return testing_support::PinnedDates(ShortDateFormat::FromPattern("%d.%m.%Y"), {2026, 12, 16});
}

TEST(RecordKeyTest, EveryDotBecomesAnUnderscore) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"kelvane.dll", "kelvane_dll"},
      {"a.b.c", "a_b_c"},
      {"..x.", "__x_"},
      {"noext", "noext"},
      {"", ""},
      {"a_b.c", "a_b_c"},
      {"Sub Dir/File.Name.EXE", "Sub Dir/File_Name_EXE"},
      {"账本.dat", "账本_dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordKey(c.name), c.key) << "name '" << c.name << "'";
  }
}

TEST(ReadDateTest, EmptyOrInvalidTextGivesTheDefault) {
  TempDir dir;
  const std::string path = dir.File("dates.ini");
  WriteFileBytes(path,
                 "[s]\r\nvalid=05.01.2024\r\nspaced= 5 . 1 . 2024\r\nempty=\r\n"
                 "february30=30.02.2024\r\nmonth13=01.13.2024\r\nday0=00.01.2024\r\n"
                 "words=yesterday\r\ntwo=5.1\r\nquoted=\"05.01.2024\"\r\n");
  const platform::IniFile file(path);
  const DayCount fallback = 1234;
  const struct {
    const char* section;
    const char* key;
    DayCount expected;
  } cases[] = {
      {"s", "valid", DayCountOf({2024, 1, 5})},
      {"s", "spaced", DayCountOf({2024, 1, 5})},
      {"S", "VALID", DayCountOf({2024, 1, 5})},
      {"s", "two", DayCountOf({2026, 1, 5})},
      {"s", "quoted", DayCountOf({2024, 1, 5})},
      {"s", "empty", fallback},
      {"s", "missing", fallback},
      {"other", "valid", fallback},
      {"s", "february30", fallback},
      {"s", "month13", fallback},
      {"s", "day0", fallback},
      {"s", "words", fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadDate(file, c.section, c.key, fallback, GermanSettings()), c.expected)
        << "[" << c.section << "] " << c.key;
  }
  const platform::IniFile missing(dir.File("absent.ini"));
  EXPECT_EQ(ReadDate(missing, "s", "valid", fallback, GermanSettings()), fallback);
}

// A file whose [s] two=5.1 is a date without its year: only the clock can
// complete it.
platform::IniFile DateWithoutYear(const TempDir& dir) {
  WriteFileBytes(dir.File("dates.ini"), "[s]\r\ntwo=5.1\r\n");
  return platform::IniFile(dir.File("dates.ini"));
}

TEST(ReadDateTest, AFailingClockGivesTheDefaultInsteadOfThrowing) {
  TempDir dir;
  const platform::IniFile file = DateWithoutYear(dir);
  DateSettings settings = GermanSettings();
  settings.today = []() -> DayCount { throw std::runtime_error("no clock"); };
  EXPECT_EQ(ReadDate(file, "s", "two", 77, settings), 77);
}

TEST(ReadDateTest, AnEmptyClockIsAProgrammingErrorThatEndsTheProgram) {
  TempDir dir;
  const platform::IniFile file = DateWithoutYear(dir);
  DateSettings settings = GermanSettings();
  settings.today = nullptr;
  EXPECT_DEATH(ReadDate(file, "s", "two", 77, settings), "bad_function_call");
}

TEST(RecordInstalledTest, WritesShortDateTextThatReadsBack) {
  TempDir dir;
  const std::string path = dir.File("update.ini");
  platform::IniFile file(path);
  const DateSettings settings = GermanSettings();
  RecordInstalled(file, "kelvane.dll", DayCountOf({2024, 1, 5}), std::nullopt, settings.format);
  EXPECT_EQ(file.ReadString("kelvane_dll", "Date"), "05.01.2024");
  RecordInstalled(file, "kelvane.dll", DayCountOf({2025, 11, 30}) + 0.5, std::nullopt,
                  settings.format);
  EXPECT_EQ(file.ReadString("kelvane_dll", "Date"), "30.11.2025");
  EXPECT_EQ(ReadDate(platform::IniFile(path), "kelvane_dll", "Date", 0, settings),
            DayCountOf({2025, 11, 30}));
}

TEST(RecordInstalledTest, WritesTheDateAndTheDigestWhenThereIsOne) {
  TempDir dir;
  const std::string path = dir.File("update.ini");
  WriteFileBytes(path, "[other]\r\nDate=01.01.2020\r\n[a_dll]\r\nSHA256=old\r\nDate=x\r\n");
  platform::IniFile record(path);
  const DateSettings settings = GermanSettings();
  platform::Sha256Digest digest{};
  digest[0] = 0xAB;
  digest[31] = 0x01;
  RecordInstalled(record, "a.dll", DayCountOf({2024, 1, 5}), digest, settings.format);
  RecordInstalled(record, "b.dll", DayCountOf({2024, 1, 6}), std::nullopt, settings.format);
  EXPECT_EQ(ReadFileBytes(path), "[other]\r\nDate=01.01.2020\r\n[a_dll]\r\nSHA256=ab" +
                                     std::string(60, '0') +
                                     "01\r\nDate=05.01.2024\r\n[b_dll]\r\nDate=06.01.2024\r\n");
}

TEST(RecordInstalledTest, AnUnwritableFileThrowsWriteError) {
  TempDir dir;
  // The parent of the record is a regular file, which stops root as well.
  WriteFileBytes(dir.File("blocker"), "not a directory");
  const std::string path = dir.File("blocker/update.ini");
  platform::IniFile file(path);
  try {
    RecordInstalled(file, "a.dll", DayCountOf({2024, 1, 5}), std::nullopt, GermanSettings().format);
    ADD_FAILURE() << "no error writing " << path;
  } catch (const platform::WriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
  }
}

// The manifest and the record as real files in the program directory.
class IsNewerTest : public testing::Test {
 protected:
  bool Judge(const std::string& manifest_text, const std::string& record_text,
             const std::string& section = "file") {
    WriteFileBytes(dir_.File("tmp.ini"), manifest_text);
    if (record_text.empty()) {
      std::filesystem::remove(dir_.File("update.ini"));
    } else {
      WriteFileBytes(dir_.File("update.ini"), record_text);
    }
    const platform::IniFile manifest(dir_.File("tmp.ini"));
    const platform::IniFile record(dir_.File("update.ini"));
    return IsNewer(manifest, section, record, GermanSettings());
  }

  TempDir dir_;
};

TEST_F(IsNewerTest, ComparesTheManifestDateWithTheRecordDate) {
  const std::string no_record;  // update.ini is removed
  const struct {
    const char* what;
    std::string manifest;
    std::string record;
    bool newer;
  } cases[] = {
      {"equal dates", "[file]\nName=a.dll\nDate=01.02.2024\n", "[a_dll]\nDate=01.02.2024\n", false},
      {"one day later", "[file]\nName=a.dll\nDate=02.02.2024\n", "[a_dll]\nDate=01.02.2024\n",
       true},
      {"one day older", "[file]\nName=a.dll\nDate=31.01.2024\n", "[a_dll]\nDate=01.02.2024\n",
       false},
      {"a later year", "[file]\nName=a.dll\nDate=01.01.2025\n", "[a_dll]\nDate=31.12.2024\n", true},
      {"two-digit year in the record", "[file]\nName=a.dll\nDate=01.01.2025\n",
       "[a_dll]\nDate=1.1.25\n", false},
      {"no record file, after 19.06.1905", "[file]\nName=a.dll\nDate=20.06.1905\n", no_record,
       true},
      {"no record file, on 19.06.1905", "[file]\nName=a.dll\nDate=19.06.1905\n", no_record, false},
      {"no record section, before 19.06.1905", "[file]\nName=a.dll\nDate=18.06.1905\n",
       "[b_dll]\nDate=01.01.1800\n", false},
      {"record section without Date", "[file]\nName=a.dll\nDate=20.06.1905\n", "[a_dll]\nSize=1\n",
       true},
      {"record Date 30 February counts as 19.06.1905", "[file]\nName=a.dll\nDate=20.06.1905\n",
       "[a_dll]\nDate=30.02.2030\n", true},
      {"record Date month 13", "[file]\nName=a.dll\nDate=19.06.1905\n",
       "[a_dll]\nDate=01.13.2030\n", false},
      {"record Date in another format", "[file]\nName=a.dll\nDate=01.01.2000\n",
       "[a_dll]\nDate=2030-01-01\n", true},
      {"manifest without Date counts as today, record today", "[file]\nName=a.dll\n",
       "[a_dll]\nDate=16.12.2026\n", false},
      {"manifest without Date, record yesterday", "[file]\nName=a.dll\n",
       "[a_dll]\nDate=15.12.2026\n", true},
      {"manifest without Date, record tomorrow", "[file]\nName=a.dll\n",
       "[a_dll]\nDate=17.12.2026\n", false},
      {"manifest Date day 0, record yesterday", "[file]\nName=a.dll\nDate=00.01.2024\n",
       "[a_dll]\nDate=15.12.2026\n", true},
      {"manifest Date day 0, record today", "[file]\nName=a.dll\nDate=00.01.2024\n",
       "[a_dll]\nDate=16.12.2026\n", false},
      {"manifest Date empty, record yesterday", "[file]\nName=a.dll\nDate=\n",
       "[a_dll]\nDate=15.12.2026\n", true},
      {"empty Name reads the default", "[file]\nName=\nDate=01.01.2000\n",
       "[a_dll]\nDate=01.01.2030\n", true},
      {"missing Name reads the default", "[file]\nDate=19.06.1905\n", "[a_dll]\nDate=01.01.1800\n",
       false},
      {"record section in other letters", "[file]\nName=Kelvane.DLL\nDate=01.02.2024\n",
       "[kelvane_dll]\nDate=01.02.2024\n", false},
      {"manifest keys in other letters", "[FILE]\nNAME=a.dll\ndate=02.02.2024\n",
       "[a_dll]\nDate=01.02.2024\n", true},
      {"the manifest section name plays no part", "[a_dll]\nName=b.dll\nDate=01.02.2024\n",
       "[a_dll]\nDate=01.01.2030\n[b_dll]\nDate=01.01.2024\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Judge(c.manifest, c.record), c.newer) << c.what;
  }
}

// On the recorded day a release is told from the installed one only by its
// digest, and only when the manifest and the record both hold a valid one;
// on any other day the dates decide alone.
TEST_F(IsNewerTest, OnTheRecordedDayDifferingDigestsMakeARelease) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const auto manifest = [](const std::string& date, const std::string& sha256) {
    return "[file]\nName=a.dll\nDate=" + date + "\nSHA256=" + sha256 + "\n";
  };
  const auto record = [](const std::string& date, const std::string& sha256) {
    return "[a_dll]\nDate=" + date + "\nSHA256=" + sha256 + "\n";
  };
  const struct {
    const char* what;
    std::string manifest;
    std::string record;
    bool newer;
  } cases[] = {
      {"same day, other digest", manifest("01.02.2024", a), record("01.02.2024", b), true},
      {"same day, same digest", manifest("01.02.2024", a), record("01.02.2024", a), false},
      {"same day, same digest in other letters", manifest("01.02.2024", std::string(64, 'A')),
       record("01.02.2024", a), false},
      {"same day written otherwise, other digest", manifest("1.2.24", a), record("01.02.2024", b),
       true},
      {"same day, no digest in the record", manifest("01.02.2024", a), "[a_dll]\nDate=01.02.2024\n",
       false},
      {"same day, no digest in the manifest", "[file]\nName=a.dll\nDate=01.02.2024\n",
       record("01.02.2024", b), false},
      {"same day, a malformed digest in the manifest", manifest("01.02.2024", a + "0"),
       record("01.02.2024", b), false},
      {"same day, a malformed digest in the record", manifest("01.02.2024", a),
       record("01.02.2024", "b"), false},
      {"a later day, same digest", manifest("02.02.2024", a), record("01.02.2024", a), true},
      {"an earlier day, other digest", manifest("31.01.2024", a), record("01.02.2024", b), false},
      {"no manifest Date counts as today, other digest", "[file]\nName=a.dll\nSHA256=" + a + "\n",
       record("16.12.2026", b), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Judge(c.manifest, c.record), c.newer) << c.what;
  }
}

TEST_F(IsNewerTest, NamesDifferingInDotAndUnderscoreShareOneRecordSection) {
  const std::string manifest =
      "[one]\r\nName=lib.core.dll\r\nDate=01.02.2024\r\n"
      "[two]\r\nName=lib_core_dll\r\nDate=01.02.2024\r\n"
      "[three]\r\nName=lib_core.dll\r\nDate=02.02.2024\r\n";
  const std::string record = "[lib_core_dll]\r\nDate=01.02.2024\r\n";
  EXPECT_FALSE(Judge(manifest, record, "one"));
  EXPECT_FALSE(Judge(manifest, record, "two"));
  EXPECT_TRUE(Judge(manifest, record, "three"));
}

// In the C locale, as a system service runs, the short date has a two-digit
// year. The record is written with four digits, so a date far from today
// reads back as itself: 2080 is not taken for 1980 (a file fetched at every
// run), nor 1970 for 2070 (no later release listed ever again). A manifest
// dated year first, as the publisher's default writes, is read too.
TEST_F(IsNewerTest, RecordedDatesOfTheCLocaleReadBackAsWritten) {
  const DateSettings c_locale = testing_support::PinnedDates(
      update::ShortDateFormat::FromPattern("%m/%d/%y"), {2026, 12, 17});
  const struct {
    const char* manifest_date;
    CivilDate date;
    const char* recorded;
  } cases[] = {
      {"05/10/1970", {1970, 5, 10}, "05/10/1970"},
      {"05/10/2080", {2080, 5, 10}, "05/10/2080"},
      {"2026/12/17", {2026, 12, 17}, "12/17/2026"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.File("update.ini"));
    WriteFileBytes(dir_.File("tmp.ini"),
                   std::string("[file]\r\nName=a.dll\r\nDate=") + c.manifest_date + "\r\n");
    const platform::IniFile manifest(dir_.File("tmp.ini"));
    platform::IniFile record(dir_.File("update.ini"));
    const std::optional<DayCount> date = TryTextToDate(c.manifest_date, c_locale);
    ASSERT_EQ(date, DayCountOf(c.date)) << c.manifest_date;
    ASSERT_TRUE(IsNewer(manifest, "file", record, c_locale)) << c.manifest_date;

    RecordInstalled(record, "a.dll", *date, std::nullopt, c_locale.format);

    EXPECT_EQ(record.ReadString("a_dll", "Date"), c.recorded);
    EXPECT_EQ(ReadDate(record, "a_dll", "Date", 0, c_locale), DayCountOf(c.date))
        << c.manifest_date;
    EXPECT_FALSE(IsNewer(manifest, "file", record, c_locale)) << c.manifest_date;
  }
}

TEST_F(IsNewerTest, AWrittenDateIsSeenByTheNextJudgement) {
  WriteFileBytes(dir_.File("tmp.ini"), "[file]\r\nName=a.dll\r\nDate=01.02.2024\r\n");
  const platform::IniFile manifest(dir_.File("tmp.ini"));
  platform::IniFile record(dir_.File("update.ini"));
  const DateSettings settings = GermanSettings();
  ASSERT_TRUE(IsNewer(manifest, "file", record, settings));
  RecordInstalled(record, "a.dll", DayCountOf({2024, 2, 1}), std::nullopt, settings.format);
  EXPECT_FALSE(IsNewer(manifest, "file", record, settings));
}

}  // namespace
}  // namespace update
