#include "tests/platform/profile_oracle/oracle_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tests/platform/profile_oracle/oracle_protocol.h"

namespace profile_oracle {
namespace {

// The first answer waits for Wine to build its prefix; later ones are quick,
// so a silent oracle is a hung one.
constexpr int kFirstAnswerMs = 180'000;
constexpr int kAnswerMs = 30'000;
// How long the oracle may take to end once its input is closed.
constexpr int kExitMs = 10'000;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::optional<std::string> OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return std::nullopt;
}

// The Windows form of a path of this system: Wine's drive Z: is the root.
std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  std::replace(out.begin() + 2, out.end(), '/', '\\');
  return out;
}

// Starts `argv` with `env`, its standard input and output connected to the
// given pipe ends and its standard error to the file `log`. The child dies
// with the test process.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
            int out, const std::string& log) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  vars.reserve(env.size() + 1);
  for (const std::string& var : env) vars.push_back(const_cast<char*>(var.c_str()));
  vars.push_back(nullptr);
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (err < 0) ThrowErrno("open " + log);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(err);
    ThrowErrno("fork");
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execve(args[0], args.data(), vars.data());
    _exit(127);
  }
  close(err);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

FilesDir::FilesDir() {
  std::error_code error;
  const bool in_memory =
      std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK | X_OK) == 0;
  std::string pattern =
      (in_memory ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) /
      "profile-oracle-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp " + pattern);
  path_ = pattern;
}

FilesDir::~FilesDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string FilesDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::optional<std::string> FindWineLoader() {
  if (const char* named = std::getenv("PROFILE_ORACLE_WINE"); named != nullptr && *named) {
    return IsExecutable(named) ? std::optional<std::string>(named) : std::nullopt;
  }
  if (auto found = OnPath("wine64")) return found;
  // Debian's wine64 package keeps the loader out of the PATH.
  for (const char* path : {"/usr/lib/wine/wine64", "/usr/lib/x86_64-linux-gnu/wine/wine64"}) {
    if (IsExecutable(path)) return path;
  }
  return std::nullopt;
}

WineOracle::WineOracle(const std::string& wine, const std::string& exe) : wine_(wine) {
  // A broken pipe must show as a failed request, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  int request[2];
  int answer[2];
  if (pipe2(request, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  if (pipe2(answer, O_CLOEXEC) != 0) {
    close(request[0]);
    close(request[1]);
    ThrowErrno("pipe2");
  }
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
      // Wine keeps its prefix, and whatever else it writes, in our directory.
      "HOME=" + home_.path(),
      "WINEPREFIX=" + home_.File("prefix"),
      "WINEDEBUG=-all",
      // No .NET or HTML engine installers and no desktop menu entries: the
      // oracle needs none of them.
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=",
      // The ANSI code page 936 (see the class comment).
      "LC_ALL=zh_CN.GBK",
  };
  pid_ = Spawn({wine, exe}, env, request[0], answer[1], home_.File("wine.log"));
  close(request[0]);
  close(answer[1]);
  to_oracle_ = request[1];
  from_oracle_ = answer[0];

  std::string failure;
  try {
    const Answer hello = Ask(kHello, "");
    if (hello.result != 936) {
      failure = "the oracle runs with code page " + std::to_string(hello.result) + ", not 936";
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    Stop();
    throw std::runtime_error(failure + "; Wine said: " + WineOutput());
  }
}

WineOracle::~WineOracle() { Stop(); }

void WineOracle::Stop() {
  if (to_oracle_ >= 0) close(to_oracle_);  // the oracle ends at the end of its input
  if (from_oracle_ >= 0) close(from_oracle_);
  to_oracle_ = from_oracle_ = -1;
  if (pid_ > 0) {
    // An oracle that hangs (in a Wine that never came up) is ended.
    int status = 0;
    for (int waited_ms = 0; waitpid(pid_, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms == kExitMs) kill(pid_, SIGKILL);
      usleep(10'000);
    }
    pid_ = -1;
  }
  // Wine's server outlives its last program by a few seconds; end it now, so
  // that nothing of the run stays behind when the prefix is removed.
  const std::filesystem::path dir = std::filesystem::path(wine_).parent_path();
  for (const char* name : {"wineserver64", "wineserver"}) {
    const std::string server = (dir / name).string();
    if (!IsExecutable(server)) continue;
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) return;
    try {
      WaitFor(Spawn({server, "-k"}, {"WINEPREFIX=" + home_.File("prefix"), "HOME=" + home_.path()},
                    null_in, 2, home_.File("wine.log")));
    } catch (const std::exception&) {
    }
    close(null_in);
    return;
  }
}

std::string WineOracle::WineOutput() const {
  std::string text;
  try {
    text = testing_support::ReadFileBytes(home_.File("wine.log"));
  } catch (const std::exception&) {
  }
  return text.empty() ? "(nothing)" : text;
}

WineOracle::Answer WineOracle::Ask(char op, const std::string& path, std::string_view section,
                                   std::string_view key, std::string_view value) {
  std::string request(1, op);
  AppendField(request, path.empty() ? std::string() : WindowsPath(path));
  AppendField(request, section);
  AppendField(request, key);
  AppendField(request, value);
  for (size_t done = 0; done < request.size();) {
    const ssize_t put = write(to_oracle_, request.data() + done, request.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ThrowErrno("the oracle does not take requests");
    done += static_cast<size_t>(put);
  }

  const int wait_ms = op == kHello ? kFirstAnswerMs : kAnswerMs;
  const auto read_exact = [&](std::string& into, size_t size) {
    into.resize(size);
    for (size_t done = 0; done < size;) {
      pollfd ready{from_oracle_, POLLIN, 0};
      const int polled = poll(&ready, 1, wait_ms);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) throw std::runtime_error("the oracle did not answer in time");
      const ssize_t got = read(from_oracle_, into.data() + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw std::runtime_error("the oracle ended");
      done += static_cast<size_t>(got);
    }
  };
  std::string head;
  read_exact(head, 8);
  Answer answer;
  answer.result = U32At(head, 0);
  read_exact(answer.bytes, U32At(head, 4));
  return answer;
}

WineOracle::Answer WineOracle::SectionNames(const std::string& path) {
  return Ask(kSectionNames, path);
}

WineOracle::Answer WineOracle::ReadString(const std::string& path, std::string_view section,
                                          std::string_view key) {
  return Ask(kReadString, path, section, key);
}

bool WineOracle::WriteString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view value) {
  return Ask(kWriteString, path, section, key, value).result == 1;
}

bool WineOracle::Rewrite(const std::string& path) { return Ask(kRewrite, path).result == 1; }

}  // namespace profile_oracle
