#include "console/command_line.h"

namespace console {
namespace {

struct Option {
  std::string_view name;
  Action action;
};

constexpr Option kOptions[] = {
    {"--check", Action::kCheck},
    {"--apply", Action::kApply},
    {"--help", Action::kHelp},
    {"--version", Action::kVersion},
};

}  // namespace

Command ParseCommandLine(int argc, const char* const argv[]) {
  if (argc <= 1) return {};
  if (argc > 2) {
    return {Action::kUsageError, "one option at a time, not " + std::to_string(argc - 1)};
  }
  const std::string_view given = argv[1];
  for (const Option& option : kOptions) {
    if (given == option.name) return {option.action, {}};
  }
  return {Action::kUsageError, "unknown option '" + std::string(given) + "'"};
}

std::string UsageText(std::string_view program) {
  const std::string name(program);
  return "Usage: " + name +
         " [--check | --apply | --help | --version]\n"
         "\n"
         "Without an option the update window opens.\n"
         "\n"
         "  --check    fetch the update manifest and list every newer file, one line\n"
         "             each: name, size and date, separated by tabs\n"
         "  --apply    end the running application, then download and record every\n"
         "             newer file, showing each file's status as it changes\n"
         "  --help     show this text\n"
         "  --version  show the program's version\n"
         "\n"
         "Exit status: 0 done (nothing newer, or every file arrived); 1 the check\n"
         "failed; 2 --apply: some file failed; 10 --check: newer files are listed;\n"
         "64 wrong usage.\n";
}

}  // namespace console
