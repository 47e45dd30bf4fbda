#include "update/engine.h"

#include <utility>

#include "platform/app_dir.h"
#include "platform/directory.h"
#include "update/download_pass.h"
#include "update/leftover_sweep.h"
#include "update/trusted_keys.h"
#include "update/update_check.h"

namespace update {

std::string EngineSettings::DefaultAppDir() { return platform::GetAppDir(); }

std::string EngineSettings::DefaultProgramName() { return platform::GetExecutableName(); }

Engine::Engine(WindowOperations& window, platform::HttpClient& http,
               platform::HttpWorkHandlers work, EngineSettings settings, std::ostream& reasons)
    : window_(window), http_(http), settings_(std::move(settings)), reasons_(reasons) {
  http_.SetWorkHandlers(std::move(work));
}

void Engine::RemoveOldProgram() const noexcept {
  try {
    RemoveOldPrograms(platform::Directory::Open(settings_.app_dir()), settings_.program_name());
  } catch (...) {
    // A directory that cannot be known or opened now fails the check later.
  }
}

void Engine::EndApplication() const noexcept {
  try {
    KillProcess(settings_.application_image, settings_.application_ending);
  } catch (...) {
    // Stopping the application is best effort.
  }
}

CheckOutcome Engine::RunCheck() const {
  UpdateContext context = Context();
  return update::RunCheck(context);
}

PassOutcome Engine::RunPass() const {
  UpdateContext context = Context();
  return update::RunPass(context);
}

UpdateContext Engine::Context() const {
  return UpdateContext{
      .window = window_,
      .http = http_,
      .app_dir = settings_.app_dir(),
      .manifest_url = settings_.manifest_url,
      .dates = settings_.dates,
      .program_name = settings_.program_name(),
      .trusted_keys = BuiltInTrustedKeys(),
      .reasons = &reasons_,
  };
}

}  // namespace update
