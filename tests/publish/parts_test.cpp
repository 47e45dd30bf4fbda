#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "publish/date_format_option.h"
#include "publish/parallel.h"
#include "publish/size_text.h"
#include "publish/url_text.h"

namespace {

TEST(PublishSizeText, ShortHumanText) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {34918, "34.1 KB"},
      {1048524, "1023.9 KB"},
      {1048525, "1.0 MB"},  // not "1024.0 KB"
      {1073741824, "1.0 GB"},
      {5LL * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(publish::SizeText(c.bytes), c.text) << c.bytes;
}

TEST(PublishUrlText, BaseUrls) {
  const struct {
    const char* text;
    std::optional<std::string> base;
  } cases[] = {
      {"http://updates.example.invalid", "http://updates.example.invalid/"},
      {"https://cdn.example.invalid:8443/moltaro/", "https://cdn.example.invalid:8443/moltaro/"},
      {"HTTP://127.0.0.1:8080/a%20b", "HTTP://127.0.0.1:8080/a%20b/"},
      {"ftp://updates.example.invalid/", std::nullopt},
      {"updates.example.invalid/", std::nullopt},
      {"http://", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://host/a b", std::nullopt},
      {"http://host/a?b=c", std::nullopt},
      {"http://host/a#top", std::nullopt},
      {"http://host\\a", std::nullopt},
      {"http://host/%zz", std::nullopt},
      {"http://host/%2", std::nullopt},
      {"http://user@host/", std::nullopt},
      {"http://host/\xE4\xB8\xAD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(publish::ParseBaseUrl(c.text), c.base) << c.text;
}

TEST(PublishUrlText, PathsAreEncodedAndDecodedBackByteForByte) {
  const struct {
    std::string path;
    std::string encoded;
  } cases[] = {
      {"files/ab/kelvane.dll", "files/ab/kelvane.dll"},
      {"files/ab/a b+c%d#e?f", "files/ab/a%20b%2Bc%25d%23e%3Ff"},
      {"files/ab/\xE6\x95\xB0\xE6\x8D\xAE.csv", "files/ab/%E6%95%B0%E6%8D%AE.csv"},
      {"files/ab/~-_.", "files/ab/~-_."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(publish::PercentEncodePath(c.path), c.encoded);
    EXPECT_EQ(publish::PercentDecode(c.encoded), c.path);
  }
  for (const char* malformed : {"%", "a%4", "%g0", "%0g"}) {
    EXPECT_EQ(publish::PercentDecode(malformed), std::nullopt) << malformed;
  }
}

TEST(PublishDateFormatOption, NamedFormatsAndPatterns) {
  using update::ShortDateFormat;
  // zh_CN is what a client in that locale takes from its date pattern.
  EXPECT_EQ(publish::ParseDateFormatOption("zh_CN"), ShortDateFormat::FromPattern("%Y年%m月%d日"));
  EXPECT_EQ(publish::ParseDateFormatOption("en_US"), ShortDateFormat::FromPattern("%m/%d/%Y"));
  EXPECT_EQ(publish::ParseDateFormatOption("%d.%m.%Y"), ShortDateFormat::FromPattern("%d.%m.%Y"));
  for (const char* refused : {"de_DE", "%Y", "%d/%m-%Y", "%H:%M:%S", ""}) {
    EXPECT_EQ(publish::ParseDateFormatOption(refused), std::nullopt) << refused;
  }
}

TEST(PublishParallel, EveryTaskRunsOnceAndFailuresComeInIndexOrder) {
  constexpr std::size_t kCount = 1000;
  std::vector<std::atomic<int>> runs(kCount);
  int ticks = 0;
  const std::vector<std::string> failures = publish::RunOnAllCores(
      kCount,
      [&](std::size_t i) {
        ++runs[i];
        if (i % 300 == 7) throw std::runtime_error("task " + std::to_string(i));
      },
      [&] { ++ticks; });
  for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i], 1) << i;
  EXPECT_EQ(failures, (std::vector<std::string>{"task 7", "task 307", "task 607", "task 907"}));
  EXPECT_GE(ticks, 1) << "the last tick comes after the tasks";
  EXPECT_TRUE(publish::RunOnAllCores(
                  0, [](std::size_t) {}, [] {})
                  .empty());
}

}  // namespace
