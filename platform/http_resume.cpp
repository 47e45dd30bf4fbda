#include "platform/http_resume.h"

#include <algorithm>
#include <charconv>

#include "platform/code_page_text.h"

namespace platform {
namespace {

// Header names are ASCII.
bool NameIs(std::string_view name, std::string_view wanted) {
  return EqualsIgnoringCase(name, wanted, CodePage::kSingleByte);
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A number of decimal digits alone, or nothing.
std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || text[0] == '-' ||
      text[0] == '+') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = Trimmed(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !NameIs(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  const auto start = Number(value.substr(0, dash));
  const auto end = Number(value.substr(dash + 1, slash - dash - 1));
  const std::string_view total_text = value.substr(slash + 1);
  const auto total = total_text == "*" ? std::optional<std::int64_t>(-1) : Number(total_text);
  if (!start || !end || !total || *end < *start || (*total >= 0 && *end >= *total)) {
    return std::nullopt;
  }
  return ContentRange{*start, *end, *total};
}

BodyResumption::BodyResumption(const HttpResume& options, const HttpTimeouts& limits)
    : options_(options),
      backoff_(limits.resume_backoff),
      attempts_(limits.resume_attempts),
      held_(std::max<std::int64_t>(options.from, 0)),
      total_(options.total),
      most_held_at_break_(held_) {}

std::optional<std::string> BodyResumption::Range() const {
  if (held_ == 0) return std::nullopt;
  return std::to_string(held_) + "-";
}

std::optional<std::string> BodyResumption::IfRange() const {
  if (held_ == 0 || validator_.empty()) return std::nullopt;
  return "If-Range: " + validator_;
}

void BodyResumption::ResponseBegan() {
  etag_.clear();
  last_modified_.clear();
  content_range_.clear();
  asked_range_ = held_ > 0;
}

void BodyResumption::HeaderLine(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trimmed(line.substr(0, colon));
  const std::string_view value = Trimmed(line.substr(colon + 1));
  if (NameIs(name, "ETag")) {
    etag_ = value;
  } else if (NameIs(name, "Last-Modified")) {
    last_modified_ = value;
  } else if (NameIs(name, "Content-Range")) {
    content_range_ = value;
  }
}

BodyResumption::Start BodyResumption::BodyBegins(long status, std::int64_t content_length) {
  const bool first = !body_seen_;
  body_seen_ = true;
  if (!asked_range_ || status == 200) {
    if (status != 200 && asked_range_) {
      throw HttpError("HTTP " + std::to_string(status) + " to a request for the rest of a body");
    }
    // The whole body, the first time or anew: its validator is the one a
    // later request for the rest names.
    const bool dropped = held_ > 0;
    held_ = 0;
    validator_ = StrongValidator();
    // A length that differs from the caller's is refused by its body_begin.
    if (options_.total < 0) total_ = content_length;
    // The most ever held stays: a server that answers every request for
    // the rest with the whole body and cuts it at the same point makes no
    // progress, however often it starts again.
    if (dropped || !first) {
      ++restarts_;
      return Start::kRestarted;
    }
    return Start::kFirst;
  }
  if (status != 206) {
    throw HttpError("HTTP " + std::to_string(status) + " to a request for the rest of a body");
  }
  const std::optional<ContentRange> range = ParseContentRange(content_range_);
  if (!range || range->start != held_ || range->total != total_ || range->end != total_ - 1 ||
      (content_length >= 0 && content_length != total_ - held_)) {
    throw HttpError("the rest of the body came as the wrong range (Content-Range \"" +
                    content_range_ + "\", " + std::to_string(held_) + " of " +
                    std::to_string(total_) + " bytes held)");
  }
  // A rest with the same total: the validator of the first answer holds.
  if (validator_.empty()) validator_ = StrongValidator();
  return first ? Start::kFirst : Start::kContinued;
}

std::string BodyResumption::StrongValidator() const {
  return !etag_.empty() && !etag_.starts_with("W/") ? etag_ : last_modified_;
}

bool BodyResumption::ConnectionBroke(Clock::time_point now) {
  if (!options_.restart || held_ == 0 || total_ < 0 || held_ >= total_) return false;
  if (validator_.empty() && !options_.verified) return false;
  // A body that starts again from 0 costs it all again; a server that
  // always does so is not asked more often than one that always cuts.
  if (restarts_ >= attempts_) return false;
  if (held_ > most_held_at_break_) {
    most_held_at_break_ = held_;
    fruitless_ = 0;
  } else {
    ++fruitless_;
  }
  if (fruitless_ >= attempts_) return false;
  // At once after progress; then the backoff, four times as long each time.
  std::chrono::milliseconds wait{0};
  if (fruitless_ > 0) wait = backoff_;
  for (int step = 1; step < fruitless_; ++step) wait *= 4;
  due_ = now + wait;
  return true;
}

}  // namespace platform
