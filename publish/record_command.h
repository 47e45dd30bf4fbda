#pragma once

#include <string>
#include <vector>

#include "publish/clients_option.h"
#include "update/dates.h"

namespace publish {

struct RecordOptions {
  std::string site;
  std::string install;  // the program directory as the installer lays it out
  update::ShortDateFormat date_format;
  Clients clients = kDefaultClients;  // whose record it is
};

struct RecordResult {
  std::string record_path;            // <install>/update.ini
  std::vector<std::string> recorded;  // the manifest Names recorded
  std::vector<std::string> left_out;  // "<Name in UTF-8>: why", one line each
};

// Writes the update record (update.ini) that an installer ships beside the
// updater, so that its first check lists only what is newer than what was
// installed, in the code page in which they read it (Windows clients: 936;
// Linux clients: this system's): for every file of the site's manifest that the install
// directory holds with the manifest's SHA256, its Date and SHA256 under its
// record section, as the updater itself records a file it installed. A file
// that is missing or holds other bytes is left out (for Windows clients the
// install directory holds the files under the Names' UTF-8 text), so the updater fetches
// it. Throws PublishError when the install directory does not exist or holds
// none of the site's files as released (nothing is written then), when the
// manifest cannot be read or the record cannot be written.
RecordResult WriteInstallRecord(const RecordOptions& options);

}  // namespace publish
