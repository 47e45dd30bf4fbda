/*
 * Connects the --clients choice to everything that depends on it: the option's text, the code page
 * whose rules the updater's path code reads names with, and conversions between UTF-8 and the
 * clients' encoding. Windows clients get names converted through code page 936. Linux clients keep
 * UTF-8 bytes unchanged once they are checked to be UTF-8.
 */
#include "publish/clients_option.h"

#include "platform/utf8_text.h"
#include "publish/code_page_936.h"
#include "update/file_name_rule.h"

namespace publish {

std::optional<Clients> ParseClientsOption(std::string_view text) {
  if (text == "linux") return Clients::kLinux;
  if (text == "windows") return Clients::kWindows;
  return std::nullopt;
}

std::string_view ClientsOptionName(Clients clients) {
  // Every value but kWindows prints as "linux".
  return clients == Clients::kWindows ? "windows" : "linux";
}

platform::CodePage CodePageOf(Clients clients) {
  // UTF-8 counts byte by byte: none of its bytes of a character beyond ASCII
  // is ever taken for a bracket, "=" or a letter.
  return clients == Clients::kWindows ? platform::CodePage::k936 : platform::CodePage::kSingleByte;
}

std::optional<std::string> ClientText(std::string_view utf8, Clients clients) {
  if (!platform::IsUtf8(utf8)) return std::nullopt;
  if (clients == Clients::kWindows) return CodePage936FromUtf8(utf8);
  return std::string(utf8);
}

std::optional<std::string> Utf8OfClientText(std::string_view text, Clients clients) {
  // For Windows no separate UTF-8 check is made: the round-trip conversion refuses bytes that are
  // no code page 936 text.
  if (clients == Clients::kWindows) return Utf8FromCodePage936(text);
  if (!platform::IsUtf8(text)) return std::nullopt;
  return std::string(text);
}

std::string ShownText(std::string_view text, Clients clients) {
  // Falls back to the raw bytes, which callers pass through PrintableText before printing.
  return Utf8OfClientText(text, clients).value_or(std::string(text));
}

std::optional<std::string> LocalTargetPath(std::string_view name, Clients clients) {
  // The path rule works on the clients' bytes, and its result is then turned back into UTF-8 for
  // this machine; a refusal at either step gives nullopt.
  const std::optional<std::string> target = update::TargetPath(name, CodePageOf(clients));
  if (!target) return std::nullopt;
  return Utf8OfClientText(*target, clients);
}

}  // namespace publish
