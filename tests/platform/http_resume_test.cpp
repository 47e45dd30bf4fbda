// The rules by which a transfer goes on after its connection broke, over
// values: time is a value here, so the waits are checked exactly.

#include "platform/http_resume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using platform::BodyResumption;
using platform::HttpResume;
using std::chrono::milliseconds;

const auto kStart = BodyResumption::Clock::time_point() + std::chrono::hours(1);

HttpResume Resumable(bool verified = false) {
  HttpResume resume;
  resume.verified = verified;
  resume.restart = [] {};
  return resume;
}

// The first response: a 200 of 1000 bytes with these headers, 100 of which
// arrive before the connection breaks.
BodyResumption CutAfter100(const HttpResume& options, std::initializer_list<const char*> headers,
                           const platform::HttpTimeouts& limits = {}) {
  BodyResumption resumption(options, limits);
  resumption.ResponseBegan();
  for (const char* line : headers) resumption.HeaderLine(line);
  EXPECT_EQ(resumption.BodyBegins(200, 1000), BodyResumption::Start::kFirst);
  resumption.Received(100);
  return resumption;
}

TEST(BodyResumption, TheRestIsAskedForWithTheFirstAnswersStrongValidator) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> headers;
    bool verified;
    std::optional<std::string> if_range;  // nothing: the body does not go on
  };
  const Case cases[] = {
      {"a strong ETag",
       {"ETag: \"v1\"\r\n", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"},
       false,
       "If-Range: \"v1\""},
      {"a weak ETag gives way to the date",
       {"etag: W/\"v1\"\r\n", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"},
       false,
       "If-Range: Mon, 01 Jan 2024 00:00:00 GMT"},
      {"a weak ETag alone: nothing vouches for a range",
       {"ETag: W/\"v1\"\r\n"},
       false,
       std::nullopt},
      {"no validator, but the body is held to a digest", {}, true, ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    BodyResumption resumption = CutAfter100(Resumable(each.verified), each.headers);
    const bool goes_on = resumption.ConnectionBroke(kStart);
    ASSERT_EQ(goes_on, each.if_range.has_value());
    if (!goes_on) continue;
    EXPECT_EQ(resumption.Range(), "100-");
    EXPECT_EQ(resumption.IfRange().value_or(""), *each.if_range);
  }
}

TEST(BodyResumption, TheAnswerToTheRestMustBeThatRestOrTheWholeBody) {
  struct Case {
    const char* what;
    long status;
    const char* content_range;
    std::int64_t content_length;
    std::optional<BodyResumption::Start> start;  // nothing: refused
  };
  const Case cases[] = {
      {"the rest", 206, "bytes 100-999/1000", 900, BodyResumption::Start::kContinued},
      {"the rest, its length not announced", 206, "bytes 100-999/1000", -1,
       BodyResumption::Start::kContinued},
      {"the whole body again", 200, "", 1000, BodyResumption::Start::kRestarted},
      {"a rest that starts early", 206, "bytes 99-999/1000", 901, std::nullopt},
      {"a rest that starts late", 206, "bytes 101-999/1000", 899, std::nullopt},
      {"another total", 206, "bytes 100-1000/1001", 901, std::nullopt},
      {"an unknown total", 206, "bytes 100-999/*", 900, std::nullopt},
      {"a rest that ends early", 206, "bytes 100-500/1000", 401, std::nullopt},
      {"a length that differs from the range", 206, "bytes 100-999/1000", 1900, std::nullopt},
      {"no Content-Range", 206, "", 900, std::nullopt},
      {"another unit", 206, "items 100-999/1000", 900, std::nullopt},
      {"another success", 204, "", 0, std::nullopt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    BodyResumption resumption = CutAfter100(Resumable(), {"ETag: \"v1\"\r\n"});
    ASSERT_TRUE(resumption.ConnectionBroke(kStart));
    resumption.ResponseBegan();
    if (*each.content_range != '\0') {
      resumption.HeaderLine(std::string("Content-Range: ") + each.content_range + "\r\n");
    }
    if (!each.start) {
      EXPECT_THROW(resumption.BodyBegins(each.status, each.content_length), platform::HttpError);
      continue;
    }
    EXPECT_EQ(resumption.BodyBegins(each.status, each.content_length), *each.start);
    EXPECT_EQ(resumption.held(), *each.start == BodyResumption::Start::kContinued ? 100 : 0);
  }
}

// The answer to a request for the rest of the 1000 bytes: its headers.
void Rest(BodyResumption& resumption) {
  resumption.ResponseBegan();
  resumption.HeaderLine("Content-Range: bytes " + std::to_string(resumption.held()) +
                        "-999/1000\r\n");
  EXPECT_EQ(resumption.BodyBegins(206, 1000 - resumption.held()),
            BodyResumption::Start::kContinued);
}

// A break that follows progress asks again at once; each one that adds
// nothing waits the backoff, four times as long each time, until the
// attempts are used up. The count starts again once a request brings more
// than was ever held.
TEST(BodyResumption, ABreakWithoutProgressWaitsLongerAndTheAttemptsEnd) {
  platform::HttpTimeouts limits;
  limits.resume_backoff = milliseconds(250);
  limits.resume_attempts = 5;
  BodyResumption resumption = CutAfter100(Resumable(), {"ETag: \"v1\"\r\n"}, limits);
  ASSERT_TRUE(resumption.ConnectionBroke(kStart));
  EXPECT_EQ(resumption.due(), kStart);
  for (const int wait : {250, 1000, 4000, 16000}) {
    Rest(resumption);  // and the connection breaks again at once
    ASSERT_TRUE(resumption.ConnectionBroke(kStart));
    EXPECT_EQ(resumption.due(), kStart + milliseconds(wait));
  }
  Rest(resumption);
  EXPECT_FALSE(resumption.ConnectionBroke(kStart));

  // Progress before the attempts end starts the count again.
  BodyResumption again = CutAfter100(Resumable(), {"ETag: \"v1\"\r\n"}, limits);
  ASSERT_TRUE(again.ConnectionBroke(kStart));
  for (int fruitless = 1; fruitless < limits.resume_attempts; ++fruitless) {
    Rest(again);
    ASSERT_TRUE(again.ConnectionBroke(kStart));
  }
  again.Received(1);
  ASSERT_TRUE(again.ConnectionBroke(kStart));
  EXPECT_EQ(again.due(), kStart);
}

// A server that answers every request for the rest with the whole body, and
// cuts it at the same point, makes no progress either.
TEST(BodyResumption, AWholeBodyCutAtTheSamePointEveryTimeEndsTheAttempts) {
  platform::HttpTimeouts limits;
  BodyResumption resumption = CutAfter100(Resumable(), {"ETag: \"v1\"\r\n"}, limits);
  int breaks = 1;
  while (resumption.ConnectionBroke(kStart)) {
    ASSERT_LE(breaks, limits.resume_attempts) << "still asked after the attempts";
    resumption.ResponseBegan();
    resumption.HeaderLine("ETag: \"v1\"\r\n");
    EXPECT_EQ(resumption.BodyBegins(200, 1000), BodyResumption::Start::kRestarted);
    resumption.Received(100);
    ++breaks;
  }
  EXPECT_EQ(breaks, limits.resume_attempts + 1);
}

TEST(BodyResumption, ABodyOfUnknownLengthOrWithoutARestartNeverGoesOn) {
  BodyResumption unknown(Resumable(true), {});
  unknown.ResponseBegan();
  EXPECT_EQ(unknown.BodyBegins(200, -1), BodyResumption::Start::kFirst);
  unknown.Received(100);
  EXPECT_FALSE(unknown.ConnectionBroke(kStart));

  HttpResume no_restart;
  no_restart.verified = true;
  EXPECT_FALSE(CutAfter100(no_restart, {"ETag: \"v1\"\r\n"}).ConnectionBroke(kStart));
}

// A body an earlier transfer began: the first request asks for the rest at
// once, and a 206 of it is the first body the caller is told of.
TEST(BodyResumption, ABodyHeldBeforeIsAskedForFromItsEnd) {
  HttpResume options = Resumable(true);
  options.from = 400;
  options.total = 1000;
  BodyResumption resumption(options, {});
  EXPECT_EQ(resumption.Range(), "400-");
  EXPECT_EQ(resumption.IfRange(), std::nullopt);
  resumption.ResponseBegan();
  resumption.HeaderLine("Content-Range: bytes 400-999/1000\r\n");
  EXPECT_EQ(resumption.BodyBegins(206, 600), BodyResumption::Start::kFirst);
  EXPECT_EQ(resumption.held(), 400);
}

}  // namespace
