// moltaro-publish: turns a release folder into a signed update site and
// checks such a site (command_line.h).

#include <unistd.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "publish/command_line.h"
#include "update/trusted_keys.h"

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  publish::CommandSetting setting;
  setting.built_in_keys = update::BuiltInTrustedKeys();
  if (isatty(STDERR_FILENO)) setting.progress = &std::cerr;
  return publish::RunCommandLine(args, std::cout, std::cerr, setting);
}
