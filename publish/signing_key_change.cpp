#include "publish/signing_key_change.h"

#include "platform/ini_content.h"
#include "publish/names_ignoring_case.h"
#include "publish/site_keys.h"
#include "publish/site_layout.h"
#include "publish/whole_file.h"
#include "update/manifest_file_keys.h"
#include "update/manifest_keys.h"
#include "update/manifest_signature.h"
#include "update/reserved_names.h"

namespace publish {
namespace {

// The key id of a signature file, or nullopt for one that is no signature.
std::optional<update::MinisignKeyId> SignatureKeyId(const std::string& signature) {
  try {
    return update::ParseMinisignSignatureFile(signature).key_id;
  } catch (const update::SignatureRefused&) {
    return std::nullopt;
  }
}

// The bytes of the updater that `manifest` lists under the program's
// installed name for these clients, as the site holds them; nullopt when it
// lists none.
std::optional<std::string> CurrentUpdater(const std::string& site, const std::string& manifest,
                                          Clients clients) {
  const std::string_view program_name =
      update::kInstalledProgramNames[clients == Clients::kWindows ? 1 : 0];
  const EqualIgnoringCase same_name{CodePageOf(clients)};
  const platform::ini::Content content(manifest, CodePageOf(clients));
  for (std::size_t i = 0; i < content.SectionCount(); ++i) {
    const std::string_view section = content.SectionName(i);
    const std::string_view name = content.Value(section, update::kNameKey);
    // Linux names are compared as they are, Windows names as Windows does.
    if (clients == Clients::kWindows ? !same_name(name, program_name) : name != program_name) {
      continue;
    }
    const update::Sha256Key sha256 =
        update::ParseSha256Key(content.Value(section, update::kSha256Key));
    if (sha256.state != update::FileKeyState::kValid) return std::nullopt;
    return ReadWholeFile(site + "/" + ContentPath(sha256.digest, name));
  }
  return std::nullopt;
}

}  // namespace

std::optional<SigningKeyChange> SigningKeyChangeOf(
    const std::string& site, const std::optional<std::string>& earlier_manifest,
    const std::optional<std::string>& old_signature, const update::MinisignPublicKey& new_key,
    Clients clients) {
  if (!old_signature) return std::nullopt;
  const std::optional<update::MinisignKeyId> old_id = SignatureKeyId(*old_signature);
  if (!old_id || *old_id == new_key.key_id) return std::nullopt;
  SigningKeyChange change{update::KeyIdText(*old_id), update::KeyIdText(new_key.key_id), false};
  if (earlier_manifest) {
    const std::optional<std::string> updater = CurrentUpdater(site, *earlier_manifest, clients);
    change.current_updater_trusts_it =
        updater && updater->find(PublicKeyLine(new_key)) != std::string::npos;
  }
  return change;
}

}  // namespace publish
