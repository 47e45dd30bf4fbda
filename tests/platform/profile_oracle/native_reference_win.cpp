// Built for Windows, the test makes the calls itself: the profile functions
// and our IniFile share one process, one file system and one code page.

#include <windows.h>

#include <filesystem>

#include "tests/platform/profile_oracle/profile_calls_win.h"
#include "tests/platform/profile_oracle/reference.h"
#include "tests/support/temp_dir.h"

namespace profile_oracle {
namespace {

// Where the files of the requests go: in memory where Wine shows the Linux
// host's /dev/shm (its drive Z: is the host's root), as the Linux test keeps
// them, since our writer flushes every write to the disk, which costs
// milliseconds (half the run) and tells nothing about the bytes compared;
// else the system's temporary folder.
std::string FilesBase() {
  std::error_code error;
  if (std::filesystem::is_directory("Z:/dev/shm", error)) return "Z:/dev/shm";
  return std::filesystem::temp_directory_path().string();
}

class NativeReference : public ProfileReference {
 public:
  Answer SectionNames(const std::string& path) override { return Answered(CallSectionNames(path)); }
  Answer ReadString(const std::string& path, std::string_view section,
                    std::string_view key) override {
    return Answered(CallReadString(path, std::string(section), std::string(key)));
  }
  bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) override {
    return CallWriteString(path, std::string(section), std::string(key), std::string(value));
  }
  bool Rewrite(const std::string& path) override { return CallRewrite(path); }
  std::string FilePath(std::string_view name) const override { return files_.File(name); }

 private:
  static Answer Answered(ProfileCall call) { return {call.result, std::move(call.bytes)}; }

  testing_support::TempDir files_{FilesBase()};
};

}  // namespace

std::unique_ptr<ProfileReference> StartReference(std::string& skip_reason) {
  // The files' names and values are bytes of code page 936, as on the
  // clients; both sides read them in the system's ANSI code page.
  if (const UINT code_page = GetACP(); code_page != 936) {
    skip_reason = "the ANSI code page is " + std::to_string(code_page) +
                  ", not 936 (under Wine: LC_ALL=zh_CN.UTF-8, as the test preset sets it)";
    return nullptr;
  }
  return std::make_unique<NativeReference>();
}

}  // namespace profile_oracle
