#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "update/dates.h"
#include "update/manifest_signature.h"
#include "update/minisign_format.h"

namespace publish {

// What a command works with besides its options; tests pin the clock.
struct CommandSetting {
  std::function<update::DayCount()> today = update::LocalToday;
  std::function<update::UnixSeconds()> now = [] {
    return static_cast<update::UnixSeconds>(std::time(nullptr));
  };
  // The keys the updater built alongside has built in.
  std::vector<update::MinisignPublicKey> built_in_keys;
  // A terminal to draw progress bars on, or nullptr.
  std::ostream* progress = nullptr;
  // The minisign program, looked up in PATH.
  std::string minisign = "minisign";
  // How long a command waits for another publish of the same site to end.
  std::chrono::milliseconds publish_wait = std::chrono::minutes(2);
};

// The keys a signature is checked against: those of the public key file
// when one is given, else the built-in ones (none in a build that reads
// manifests unsigned). Throws PublishError for a key file it cannot read.
std::vector<update::MinisignPublicKey> KeysToCheck(const std::optional<std::string>& public_key,
                                                   const CommandSetting& setting);

}  // namespace publish
