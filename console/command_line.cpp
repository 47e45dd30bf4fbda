#include "console/command_line.h"

#include <algorithm>
#include <iterator>

namespace console {
namespace {

struct Option {
  std::string_view name;
  Action action;
};

constexpr Option kOptions[] = {
    {"--check", Action::kCheck}, {"--apply", Action::kApply},     {"--help", Action::kHelp},
    {"-h", Action::kHelp},       {"--version", Action::kVersion},
};

}  // namespace

Command ParseCommandLine(int argc, const char* const argv[]) {
  if (argc <= 1) return {};
  for (int i = 1; i < argc; ++i) {
    const std::string_view given = argv[i];
    const bool known = std::any_of(std::begin(kOptions), std::end(kOptions),
                                   [&](const Option& option) { return given == option.name; });
    if (known) continue;
    // What the user typed is named, so that a stray word is found at once.
    if (!given.empty() && given.front() != '-') {
      return {Action::kUsageError, "'" + std::string(given) +
                                       "' is no option; the program takes one option and "
                                       "nothing else (it works in its own directory)"};
    }
    return {Action::kUsageError, "unknown option '" + std::string(given) + "'"};
  }
  if (argc > 2) {
    return {Action::kUsageError, "one option at a time, not " + std::to_string(argc - 1)};
  }
  for (const Option& option : kOptions) {
    if (argv[1] == option.name) return {option.action, {}};
  }
  return {Action::kUsageError, "unknown option '" + std::string(argv[1]) + "'"};
}

std::string UsageText(std::string_view program, std::string_view manifest_url) {
  const std::string name(program);
  return "Usage: " + name +
         " [--check | --apply | --help | --version]\n"
         "\n"
         "Without an option the update window opens.\n"
         "\n"
         "The program updates the directory it is installed in: it downloads the\n"
         "newer files there and keeps its record, update.ini, beside them, whatever\n"
         "the current directory. It fetches the update manifest from\n"
         "  " +
         std::string(manifest_url) +
         "\n"
         "(the server is built in: UPDATER_SERVER_URL).\n"
         "\n"
         "  --check    fetch the update manifest and list every newer file, one line\n"
         "             each: name, size and date, separated by tabs\n"
         "  --apply    end the running application, then download and record every\n"
         "             newer file, showing each file's status as it changes\n"
         "  -h, --help show this text\n"
         "  --version  show the program's version\n"
         "\n"
         "Exit status: 0 done (nothing newer, or every file arrived); 1 the check\n"
         "failed; 2 --apply: some file failed; 10 --check: newer files are listed;\n"
         "64 wrong usage.\n";
}

}  // namespace console
