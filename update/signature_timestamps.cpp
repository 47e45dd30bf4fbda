#include "update/signature_timestamps.h"

#include <string>

#include "update/decimal_text.h"

namespace update {

std::optional<UnixSeconds> RememberedTimestamp(const platform::IniFile& record,
                                               const MinisignKeyId& key_id) {
  return ParseDecimal(record.ReadString(kSignatureTimestampsSection, KeyIdText(key_id)));
}

void RememberAcceptedTimestamp(platform::IniFile& record, const MinisignKeyId& key_id,
                               UnixSeconds timestamp) {
  const std::optional<UnixSeconds> before = RememberedTimestamp(record, key_id);
  if (before && *before >= timestamp) return;
  record.WriteString(kSignatureTimestampsSection, KeyIdText(key_id), std::to_string(timestamp));
}

}  // namespace update
