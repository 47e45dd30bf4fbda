#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/code_page_text.h"

namespace publish {

// The systems the site's updaters run on, as --clients names them. It
// decides in which encoding the manifest holds names, the one text in it
// that is not ASCII:
//  - linux: UTF-8, as every site was built before there was a choice, and as
//    Linux clients in a UTF-8 locale read names (byte for byte);
//  - windows: code page 936 (GBK), the ANSI code page in which the Windows
//    updater reads the manifest and its record on simplified Chinese systems
//    and turns names into file names (MultiByteToWideChar with CP_ACP).
enum class Clients { kLinux, kWindows };

// The default for a site that records no clients: what every site built so
// far holds, so that a rebuild changes no byte for the clients it had.
inline constexpr Clients kDefaultClients = Clients::kLinux;

// "linux" or "windows"; nullopt for anything else.
std::optional<Clients> ParseClientsOption(std::string_view text);
std::string_view ClientsOptionName(Clients clients);

// The code page whose rules the clients' profile code reads names with.
platform::CodePage CodePageOf(Clients clients);

// A name as this tool meets it (UTF-8) in the clients' encoding; nullopt
// when that cannot hold it exactly.
std::optional<std::string> ClientText(std::string_view utf8, Clients clients);

// A name of the clients' encoding as UTF-8, for output and for the file
// system of this machine; nullopt when it is no text in that encoding.
std::optional<std::string> Utf8OfClientText(std::string_view text, Clients clients);

// A text of the clients' encoding for output: as UTF-8, or its bytes as they
// are when it is no text in that encoding (output escapes those).
std::string ShownText(std::string_view text, Clients clients);

// Where, relative to a program folder on this machine, a client writes the
// file that `name` names ("/" between folders; UTF-8 for Windows clients'
// names), or nullopt when the updater refuses the Name.
std::optional<std::string> LocalTargetPath(std::string_view name, Clients clients);

}  // namespace publish
