#include "publish/site_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "publish/file_hash.h"
#include "publish/publish_error.h"
#include "publish/site_layout.h"

namespace publish {

std::string SiteLock::PathIn(const std::string& site) {
  const std::string manifest = ManifestPathIn(site);
  return manifest.substr(0, manifest.rfind('/') + 1) + "publish.lock";
}

SiteLock::SiteLock(const std::string& site, Use use, std::chrono::milliseconds wait) {
  const std::string path = PathIn(site);
  if (use == Use::kPublish) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) throw PublishError(path + ": " + error.message());
  }
  const int flags = use == Use::kPublish ? O_RDWR | O_CREAT : O_RDONLY;
  file_.Reset(open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (!file_.valid()) {
    if (use == Use::kRead && errno == ENOENT) return;
    throw PublishError(ErrnoText(path, errno));
  }
  const int operation = (use == Use::kPublish ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (flock(file_.get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw PublishError(ErrnoText(path, errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string message = site;
      message.append(": another publish of this site is running (")
          .append(path)
          .append(" is locked); try again once it has ended");
      throw PublishError(message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace publish
