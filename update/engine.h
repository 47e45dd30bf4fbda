#pragma once

#include <functional>
#include <iostream>
#include <ostream>
#include <string>

#include "platform/http_client.h"
#include "update/built_in_names.h"
#include "update/dates.h"
#include "update/kill_process.h"
#include "update/outcomes.h"
#include "update/update_context.h"
#include "update/window_operations.h"

namespace update {

// What the program runs the engine with, the same for every front end; the
// program's entry makes it once at start-up.
struct EngineSettings {
  // The address the manifest is fetched from: the update server the program
  // is built for, followed by kManifestPath.
  std::string manifest_url;
  // The regional date settings, read once, that serve every date of the run.
  DateSettings dates;
  // Gives the program directory, asked afresh for every check and pass; a
  // failure it throws leaves them before anything is fetched or written.
  std::function<std::string()> app_dir = DefaultAppDir;
  // Gives the file name of the updater's own executable in that directory,
  // which no row may write over; asked as app_dir is.
  std::function<std::string()> program_name = DefaultProgramName;
  // The image name of the application that is ended before updating, and
  // how long its ending may take.
  std::string application_image = kApplicationImageName;
  EndingTimes application_ending = {};

  // The directory of the running executable, and its file name.
  static std::string DefaultAppDir();
  static std::string DefaultProgramName();
};

// The engine wired to one front end: the front end's window operations, its
// HTTP client, which every transfer of the run shares and which reports to
// the front end's work handlers, and where the check's reasons go. Both front
// ends hold one and run the check and the pass through it.
class Engine {
 public:
  // Gives `http` the work handlers; window, http and reasons must outlive
  // the engine.
  Engine(WindowOperations& window, platform::HttpClient& http, platform::HttpWorkHandlers work,
         EngineSettings settings, std::ostream& reasons = std::cerr);

  // Ends the running application, as the front ends do first: asks it to
  // close, ends what still runs after EngineSettings::application_ending, and
  // returns once its processes are gone (update::KillProcess). Whatever goes
  // wrong the update goes on, so this never throws.
  void EndApplication() const noexcept;

  // Removes what an earlier update of the updater's program left beside it
  // (RemoveOldPrograms), as the front ends do at their start: the program
  // that runs now is the new one. Best effort; never throws.
  void RemoveOldProgram() const noexcept;

  // The check (update::RunCheck) and the pass (update::RunPass), each with a
  // context of its own; what they throw, asking for the program directory
  // included, propagates.
  CheckOutcome RunCheck() const;
  PassOutcome RunPass() const;

 private:
  UpdateContext Context() const;

  WindowOperations& window_;
  platform::HttpClient& http_;
  EngineSettings settings_;
  std::ostream& reasons_;
};

}  // namespace update
