#include "tests/console/program_runs.h"
#include "update/built_in_names.h"

namespace testing_support {

void Publish(FileServer& server, const std::vector<ReleaseFile>& files) {
  std::string manifest;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = "/files/" + std::to_string(i);
    server.Put(path, files[i].bytes);
    manifest += "[file" + std::to_string(i) + "]\r\nName=" + files[i].name +
                "\r\nDate=" + files[i].date + "\r\nSize=" + std::to_string(files[i].bytes.size()) +
                " B\r\nURL=" + server.Url(path) + "\r\n";
  }
  server.Put(update::kManifestPath, manifest);
}

}  // namespace testing_support
