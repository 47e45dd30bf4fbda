#include "console/console_run.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "console/exit_codes.h"
#include "console/progress_display.h"
#include "console/terminal_window.h"
#include "platform/app_dir.h"
#include "platform/http_client.h"
#include "update/dates.h"
#include "update/download_pass.h"
#include "update/kill_process.h"
#include "update/printable_text.h"
#include "update/trusted_keys.h"
#include "update/update_check.h"
#include "update/update_context.h"

namespace console {
namespace {

constexpr char kProgram[] = "moltaro-updater";

int ExitStatus(TerminalWindow::Mode mode, const TerminalWindow& window, bool failed) {
  if (window.told_up_to_date()) return kExitOk;
  if (!window.listed_newer_files()) return kExitCheckFailed;
  if (mode == TerminalWindow::Mode::kCheck) return kExitNewerFiles;
  return !failed && window.every_row_done() ? kExitOk : kExitSomeFailed;
}

// The update check, and for kApply the pass over every newer file, through
// the engine as the window runs them.
int CheckOrApply(TerminalWindow::Mode mode, const BuiltIn& built_in) {
  const bool apply = mode == TerminalWindow::Mode::kApply;
  // A reader that goes away must not stop the work half way; what it would
  // have read is dropped.
  std::signal(SIGPIPE, SIG_IGN);

  if (apply) {
    // As the window does when it comes up: without asking, without waiting,
    // and whatever goes wrong, the update goes on.
    try {
      update::KillProcess(built_in.application_image);
    } catch (...) {
    }
  }

  ProgressDisplay display(STDOUT_FILENO, STDERR_FILENO, apply && isatty(STDOUT_FILENO) == 1);
  TerminalWindow window(mode, display);
  platform::HttpClient http;
  if (apply) {
    http.SetWorkHandlers({
        .begin =
            [&window](std::int32_t maximum) {
              window.SetProgressBar1Max(maximum == platform::HttpWorkHandlers::kUnknownLength
                                            ? ProgressDisplay::kUnknownMaximum
                                            : maximum);
              window.SetProgressBar1Position(0);
            },
        .work =
            [&window](std::int32_t count) {
              window.SetProgressBar1Position(count);
              window.ProcessMessages();
            },
        .end = [&window] { window.SetProgressBar1Position(0); },
    });
  }

  bool failed = false;
  try {
    // Where the program runs decides where every file goes: a directory that
    // cannot be known fails the run before anything is fetched.
    update::UpdateContext context{
        .window = window,
        .http = http,
        .app_dir = platform::GetAppDir(),
        .manifest_url = built_in.manifest_url,
        .dates = update::DateSettings{update::ShortDateFormat::FromSystem()},
        .program_name = platform::GetExecutableName(),
        .trusted_keys = update::BuiltInTrustedKeys(),
        .reasons = &window.reasons(),
    };
    if (apply) window.SetPass([&context] { update::Button2Click(context); });
    update::Button1Click(context);
  } catch (const std::exception& failure) {
    failed = true;
    display.ErrorLine(update::PrintableText(failure.what()));
  }
  window.ShowReasons();
  const int status = ExitStatus(mode, window, failed);
  if (!apply && status == kExitCheckFailed && !failed && !window.told_reason()) {
    // --check keeps its status texts to itself; the one that ended it says
    // that it failed.
    display.ErrorLine(window.status_text());
  }
  display.Finish();
  return status;
}

}  // namespace

int RunCommand(const Command& command, const BuiltIn& built_in) {
  switch (command.action) {
    case Action::kCheck:
      return CheckOrApply(TerminalWindow::Mode::kCheck, built_in);
    case Action::kApply:
      return CheckOrApply(TerminalWindow::Mode::kApply, built_in);
    case Action::kHelp:
      WriteAll(STDOUT_FILENO, UsageText(kProgram));
      return kExitOk;
    case Action::kVersion:
      WriteAll(STDOUT_FILENO, std::string(kProgram) + " " UPDATER_VERSION "\n");
      return kExitOk;
    case Action::kUsageError:
      WriteAll(STDERR_FILENO,
               std::string(kProgram) + ": " + command.error + "\n\n" + UsageText(kProgram));
      return kExitUsage;
    case Action::kWindow:
      break;
  }
  throw std::logic_error("the update window is not run from the command line");
}

}  // namespace console
