#include "update/record.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "update/manifest_keys.h"

namespace update {

std::string RecordKey(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '.', '_');
  return key;
}

DayCount ReadDate(const platform::IniFile& file, std::string_view section, std::string_view key,
                  DayCount default_date, const DateSettings& settings) noexcept {
  try {
    const std::string text = file.ReadString(section, key);
    if (text.empty()) return default_date;
    return TryTextToDate(text, settings).value_or(default_date);
  } catch (const std::runtime_error&) {
    // The clock failed.
  } catch (const std::bad_alloc&) {
    // No memory for the text.
  } catch (...) {
    // Anything else is a programming error, such as an empty clock
    // (std::bad_function_call). The program ends here, with the exception
    // still active, so that the terminate handler names it.
    std::terminate();
  }
  return default_date;
}

void WriteDate(platform::IniFile& file, std::string_view section, std::string_view key,
               DayCount date, const ShortDateFormat& format) {
  file.WriteString(section, key, DateToText(date, format));
}

bool IsNewer(const platform::IniFile& manifest, std::string_view section,
             const platform::IniFile& record, const DateSettings& settings) {
  const std::string name = manifest.ReadString(section, kNameKey);
  const DayCount new_date = ReadDate(manifest, section, kDateKey, settings.today(), settings);
  const DayCount old_date =
      ReadDate(record, RecordKey(name), kDateKey, kRecordDefaultDate, settings);
  return new_date > old_date;
}

}  // namespace update
