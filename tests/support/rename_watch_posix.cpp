#include "tests/support/rename_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace testing_support {

RenameWatch::RenameWatch(const std::string& directory)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  // inotify merges an event into an identical one just before it in the
  // queue, so two replacements in a row would read as one rename. The
  // temporary file's creation and move away come between them and keep
  // them apart.
  if (inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
    const int error = errno;
    close(fd_);
    throw std::system_error(error, std::generic_category(), "inotify_add_watch " + directory);
  }
}

RenameWatch::~RenameWatch() { close(fd_); }

int RenameWatch::RenamesOnto(std::string_view name) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) throw std::system_error(errno, std::generic_category(), "reading inotify");
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify queue overflowed");
      if ((event->mask & IN_MOVED_TO) && event->len > 0) ++renames_[event->name];
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  const auto found = renames_.find(name);
  return found == renames_.end() ? 0 : found->second;
}

}  // namespace testing_support
