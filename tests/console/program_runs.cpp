#include "tests/console/program_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/scoped_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/sha256_of.h"
#include "tests/support/zstd_bodies.h"
#include "update/built_in_names.h"
#include "update/manifest_file_keys.h"

namespace testing_support {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void MakePipe(platform::ScopedFd& read_end, platform::ScopedFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
}

// Reads what is there; false at the end (end of file, or EIO once the
// terminal's other side is closed everywhere).
bool ReadSome(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

}  // namespace

ChildOptions ProgramOptions(int out, int err) {
  ChildOptions options;
  options.environment.Set("LC_ALL", "C");
  options.output_to = out;
  options.errors_to = err;
  return options;
}

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args) {
  platform::ScopedFd out_read, out_write, err_read, err_write;
  MakePipe(out_read, out_write);
  MakePipe(err_read, err_write);
  ChildProcess child =
      ChildProcess::Start(path, args, ProgramOptions(out_write.get(), err_write.get()));
  out_write.Reset();
  err_write.Reset();

  ProgramRun run;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open_ends = 2;
  while (open_ends > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!ReadSome(fds[i].fd, *into[i])) {
        fds[i].fd = -1;
        --open_ends;
      }
    }
  }
  run.status = child.Wait();
  return run;
}

ProgramRun RunOnTerminal(const std::string& path, const std::vector<std::string>& args,
                         int columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  int master_fd = -1;
  int slave_fd = -1;
  if (openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) ThrowErrno("openpty");
  platform::ScopedFd master(master_fd);
  platform::ScopedFd slave(slave_fd);
  fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
  ChildProcess child = ChildProcess::Start(path, args, ProgramOptions(slave.get(), slave.get()));
  slave.Reset();

  ProgramRun run;
  while (ReadSome(master.get(), run.out)) {
  }
  run.status = child.Wait();
  return run;
}

int ExitCode(const ProgramRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

ProgramDir::ProgramDir(const std::string& program) : program_(dir_.File("moltaro-updater")) {
  CopyExecutable(program, program_);
}

void Publish(FileServer& server, const std::vector<ReleaseFile>& files) {
  std::string manifest;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = "/files/" + std::to_string(i);
    server.Put(path, files[i].bytes);
    manifest += "[file" + std::to_string(i) + "]\r\nName=" + files[i].name +
                "\r\nDate=" + files[i].date + "\r\nSize=" + std::to_string(files[i].bytes.size()) +
                " B\r\nURL=" + server.Url(path) + "\r\n";
    if (files[i].patch_base) {
      const std::string patch = ZstdPatch(*files[i].patch_base, files[i].bytes);
      server.Put(path + ".patch", patch);
      manifest += "SHA256=" + update::Sha256Text(Sha256Of(files[i].bytes)) +
                  "\r\nBytes=" + std::to_string(files[i].bytes.size()) +
                  "\r\nPatchBase=" + update::Sha256Text(Sha256Of(*files[i].patch_base)) +
                  "\r\nPatchURL=" + server.Url(path + ".patch") +
                  "\r\nPatchBytes=" + std::to_string(patch.size()) + "\r\n";
    }
  }
  server.Put(update::kManifestPath, manifest);
}

}  // namespace testing_support
