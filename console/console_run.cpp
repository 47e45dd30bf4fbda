#include "console/console_run.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "console/exit_codes.h"
#include "console/progress_display.h"
#include "console/terminal_window.h"
#include "platform/http_client.h"
#include "platform/terminal.h"
#include "update/engine.h"
#include "update/printable_text.h"
#include "update/window_texts.h"

namespace console {
namespace {

constexpr char kProgram[] = "moltaro-updater";
// After a pass that put a new updater in place: "the updater was updated; the
// new version runs from its next start".
constexpr char kProgramUpdatedText[] = "更新程序已更新，下次启动时生效";

// The exit status of a run that came to `check`, or threw before the check
// had an outcome, and, for --apply, whose pass `pass_began` and came to
// `pass`.
int ExitStatus(TerminalWindow::Mode mode, const std::optional<update::CheckOutcome>& check,
               bool pass_began, const std::optional<update::PassOutcome>& pass) {
  if (!check) return pass_began ? kExitSomeFailed : kExitCheckFailed;
  switch (check->kind) {
    case update::CheckOutcome::Kind::kNothingNewer:
      return kExitOk;
    case update::CheckOutcome::Kind::kFailed:
      return kExitCheckFailed;
    case update::CheckOutcome::Kind::kListed:
      break;
  }
  if (mode == TerminalWindow::Mode::kCheck) return kExitNewerFiles;
  return pass && pass->EveryRowInstalled() ? kExitOk : kExitSomeFailed;
}

// The update check, and for kApply the pass over every newer file, through
// the engine as the window runs them.
int CheckOrApply(TerminalWindow::Mode mode, const update::EngineSettings& settings) {
  const bool apply = mode == TerminalWindow::Mode::kApply;
  // A reader that goes away must not stop the work half way; what it would
  // have read is dropped.
  platform::KeepRunningWhenReadersLeave();

  const auto out = platform::TerminalOutput::StandardOutput();
  ProgressDisplay display(out, platform::TerminalOutput::StandardError(),
                          apply && out.IsTerminal());
  TerminalWindow window(mode, display);
  platform::HttpClient http;
  if (apply) http.SetResumedHandler(window.ResumedHandler());
  const update::Engine engine(window, http,
                              apply ? window.WorkHandlers() : platform::HttpWorkHandlers{},
                              settings, window.reasons());
  // As the window does when it comes up.
  engine.RemoveOldProgram();
  if (apply) engine.EndApplication();

  std::optional<update::CheckOutcome> check;
  bool pass_began = false;
  std::optional<update::PassOutcome> pass;
  if (apply) {
    window.SetPass([&engine, &pass_began, &pass] {
      pass_began = true;
      pass = engine.RunPass();
    });
  }
  try {
    // Where the program runs decides where every file goes: a directory that
    // cannot be known fails the run before anything is fetched.
    check = engine.RunCheck();
  } catch (const std::exception& failure) {
    display.ErrorLine(update::PrintableText(platform::TextFromSystem(failure.what())));
  }
  window.ShowReasons();
  if (pass && pass->program_replaced) display.Line(kProgramUpdatedText);
  if (!apply && check && check->kind == update::CheckOutcome::Kind::kFailed &&
      check->reason.empty()) {
    // --check keeps its status texts to itself; with no reason to show, the
    // one that ended it says that it failed.
    display.ErrorLine(update::kCheckFailedText);
  }
  display.Finish();
  return ExitStatus(mode, check, pass_began, pass);
}

}  // namespace

int RunCommand(const Command& command, const update::EngineSettings& settings,
               std::string_view version) {
  switch (command.action) {
    case Action::kCheck:
      return CheckOrApply(TerminalWindow::Mode::kCheck, settings);
    case Action::kApply:
      return CheckOrApply(TerminalWindow::Mode::kApply, settings);
    case Action::kHelp:
      WriteAll(platform::TerminalOutput::StandardOutput(),
               UsageText(kProgram, settings.manifest_url));
      return kExitOk;
    case Action::kVersion:
      WriteAll(platform::TerminalOutput::StandardOutput(),
               std::string(kProgram) + " " + std::string(version) + "\n");
      return kExitOk;
    case Action::kUsageError:
      WriteAll(platform::TerminalOutput::StandardError(),
               std::string(kProgram) + ": " + command.error + "\n\n" +
                   UsageText(kProgram, settings.manifest_url));
      return kExitUsage;
    case Action::kWindow:
      break;
  }
  throw std::logic_error("the update window is not run from the command line");
}

}  // namespace console
