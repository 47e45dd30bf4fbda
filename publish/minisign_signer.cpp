#include "publish/minisign_signer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "publish/file_hash.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"
#include "publish/whole_file.h"
#include "update/trusted_key_check.h"

extern char** environ;

namespace publish {
namespace {

// A fresh folder under the temporary folder, removed with its content when
// the object goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/moltaro-publish.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw PublishError(ErrnoText(pattern, errno));
    path_ = std::move(pattern);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs program with args on this process's standard streams and waits for
// it; gives its wait status.
int RunAndWait(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    throw PublishError("cannot run " + ErrnoText(program, error) +
                       " (Debian's minisign package brings it)");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw PublishError(ErrnoText("waitpid", errno));
  }
  return status;
}

}  // namespace

std::string TrustedCommentFor(update::UnixSeconds now) {
  return "timestamp:" + std::to_string(now) + "\tfile:" + std::string(ManifestFileName());
}

std::string SignWithMinisign(std::string_view manifest, const std::string& secret_key,
                             std::string_view trusted_comment, const std::string& program) {
  const ScratchFolder scratch;
  const std::string copy = scratch.path() + "/" + std::string(ManifestFileName());
  const std::string signature = copy + ".minisig";
  WriteWholeFile(copy, manifest);
  const int status = RunAndWait(program, {"-S", "-s", secret_key, "-m", copy, "-x", signature, "-t",
                                          std::string(trusted_comment)});
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw PublishError(program + " could not sign the manifest with " + secret_key +
                       (WIFEXITED(status)
                            ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                            : " (ended by a signal)"));
  }
  return ReadWholeFile(signature);
}

update::MinisignPublicKey ReadPublicKeyFile(const std::string& path) {
  const std::string text = ReadWholeFile(path, update::kMaxSignatureFileBytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    if (const auto key = update::ParseMinisignPublicKey(line)) {
      // A key the updater would refuse to trust checks nothing here either.
      if (const std::string problem = update::TrustedKeyProblem(line); !problem.empty()) {
        std::string message = path;
        message.append(": the key \"").append(line).append("\" is ").append(problem);
        throw PublishError(message);
      }
      return *key;
    }
    break;
  }
  throw PublishError(path + ": not a minisign public key file");
}

}  // namespace publish
