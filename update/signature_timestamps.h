#pragma once

#include <optional>

#include "platform/ini_file.h"
#include "update/manifest_signature.h"
#include "update/minisign_format.h"

namespace update {

// The update record's section for the newest signature timestamp accepted
// under each key id: key = the key id as minisign prints it, value = unix
// seconds. No file's record key can name it: the pass refuses every Name
// that holds a ":".
inline constexpr char kSignatureTimestampsSection[] = "signature:timestamps";

// The newest timestamp accepted before under key_id, or nullopt when none is
// remembered (a value that is no decimal count reads as none).
std::optional<UnixSeconds> RememberedTimestamp(const platform::IniFile& record,
                                               const MinisignKeyId& key_id);

// Remembers an accepted timestamp under key_id unless the record already
// holds it or a newer one. The record is replaced atomically, like every
// record write; throws platform::WriteError when it cannot be written.
void RememberAcceptedTimestamp(platform::IniFile& record, const MinisignKeyId& key_id,
                               UnixSeconds timestamp);

}  // namespace update
