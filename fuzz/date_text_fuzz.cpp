// Date text from untrusted files: the manifest and the record. The first
// byte picks a locale pattern and the date today; the rest is the text. Any
// text that reads as a date must write back and read again to the same day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "update/dates.h"

namespace {

constexpr const char* kPatterns[] = {
    "%m/%d/%y", "%d.%m.%Y",   "%Y-%m-%d",     "%d/%m/%Y",
    "%e/%m/%Y", "%-d/%-m/%y", "%Y年%m月%d日", "%d %m %Y",
};
constexpr std::size_t kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  // Now and then the text is a pattern instead: whatever it holds, the format
  // it gives is one this program can write and read.
  if (selector >= 0xF0) {
    const update::ShortDateFormat format = update::ShortDateFormat::FromPattern(text);
    Check(format.separator < '0' || format.separator > '9');
    Check(format.day_width == 1 || format.day_width == 2);
    Check(format.month_width == 1 || format.month_width == 2);
    Check(format.year_width == 2 || format.year_width == 4);
    return 0;
  }

  update::DateSettings settings;
  settings.format = update::ShortDateFormat::FromPattern(kPatterns[selector % kPatternCount]);
  // Today somewhere between 1905 and 2144, so that the two-digit window moves.
  const update::DayCount today = update::DayCountOf({1905 + selector, 6, 30});
  settings.today = [today] { return today; };

  const std::optional<update::DayCount> date = update::TryTextToDate(text, settings);
  if (!date) return 0;
  Check(*date >= update::DayCountOf({1, 1, 1}) && *date <= update::DayCountOf({9999, 12, 31}));
  Check(*date == static_cast<double>(static_cast<std::int64_t>(*date)));

  update::ShortDateFormat four_digit = settings.format;
  four_digit.year_width = 4;
  update::DateSettings written = settings;
  written.format = four_digit;
  const std::string again = update::DateToText(*date, four_digit);
  Check(update::TryTextToDate(again, written) == date);

  // The locale's own widths write without trouble too.
  (void)update::DateToText(*date, settings.format);
  return 0;
}
