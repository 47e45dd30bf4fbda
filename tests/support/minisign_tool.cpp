#include "tests/support/minisign_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace testing_support {
namespace {

// Runs `program` (looked up in PATH) with `args`, stdin from /dev/null and
// stdout and stderr into one log; throws, quoting the log, unless it exits 0.
void RunTool(const std::string& program, const std::vector<std::string>& args,
             const std::string& log_path) {
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot run " + program);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " " + DescribeWaitStatus(status) + ": " +
                             ReadFileBytes(log_path));
  }
}

}  // namespace

MinisignKeyPair::MinisignKeyPair() {
  RunTool("minisign", {"-G", "-W", "-p", public_key_file(), "-s", secret_key_file()},
          dir_.File("log"));
  const std::string pub = ReadFileBytes(public_key_file());
  // Line 1 is the untrusted comment; line 2 the key.
  const std::size_t start = pub.find('\n') + 1;
  public_key_line_ = pub.substr(start, pub.find('\n', start) - start);
}

std::string MinisignKeyPair::Sign(std::string_view data, std::optional<std::string> trusted_comment,
                                  bool legacy) const {
  const std::string file = dir_.File("qv_update.txt");
  const std::string signature = dir_.File("qv_update.txt.minisig");
  WriteFileBytes(file, data);
  std::vector<std::string> args = {"-S", "-s", secret_key_file(), "-m", file, "-x", signature};
  if (trusted_comment) args.insert(args.end(), {"-t", *trusted_comment});
  if (legacy) args.push_back("-l");
  RunTool("minisign", args, dir_.File("log"));
  return ReadFileBytes(signature);
}

bool MinisignKeyPair::Verifies(const std::string& file, const std::string& signature) const {
  try {
    RunTool("minisign", {"-V", "-p", public_key_file(), "-m", file, "-x", signature},
            dir_.File("log"));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace testing_support
