#pragma once

#include <string>

#include "update/built_in_names.h"
#include "update/dates.h"
#include "update/engine.h"

// What both programs' entries (main.cpp here and in win32/) run the engine
// with. Built into each program: UPDATER_SERVER_URL, and in a test build
// UPDATER_TEST_APPLICATION_IMAGE and maybe UPDATER_TEST_VERSION.
namespace window {

// The application that is ended before updating. A test build names one of
// its own, so that its runs never end a process the tests did not start.
#ifdef UPDATER_TEST_APPLICATION_IMAGE
inline constexpr const char* kApplicationImage = UPDATER_TEST_APPLICATION_IMAGE;
#else
inline constexpr const char* kApplicationImage = update::kApplicationImageName;
#endif

// The version --version shows. A test build may be given one of its own, so
// that a test can tell a program it installed from the one that installed it.
#ifdef UPDATER_TEST_VERSION
inline constexpr const char* kProgramVersion = UPDATER_TEST_VERSION;
#else
inline constexpr const char* kProgramVersion = UPDATER_VERSION;
#endif

// The manifest's address on the update server the program is built for, and
// the regional date settings, read once, now, to serve every date the run
// reads or writes.
inline update::EngineSettings ProgramSettings() {
  return update::EngineSettings{
      .manifest_url = std::string(UPDATER_SERVER_URL) + update::kManifestPath,
      .dates = update::DateSettings{update::ShortDateFormat::FromSystem()},
      .application_image = kApplicationImage,
  };
}

}  // namespace window
