#include "tests/support/test_certificate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

void Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Its progress dots would only clutter the test output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed");
  }
}

}  // namespace

TestCertificate::TestCertificate(const std::string& subject_alt_name)
    : cert_path_(dir_.File("cert.pem")), key_path_(dir_.File("key.pem")) {
  // An EC key is made in a few milliseconds, unlike RSA.
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/CN=updater test", "-addext",
       "subjectAltName=" + subject_alt_name, "-keyout", key_path_, "-out", cert_path_, "-batch"});
}

std::unique_ptr<httplib::Server> TestCertificate::MakeServer() const {
  return std::make_unique<httplib::SSLServer>(cert_path_.c_str(), key_path_.c_str());
}

}  // namespace testing_support
