#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <optional>

#include "platform/handle_io_win.h"
#include "platform/scoped_handle_win.h"
#include "platform/wide_text_win.h"
#endif

namespace testing_support {

// A random name, made by this process alone: create_directory answers false
// for a name that is already there, so another test's directory is never
// taken over. Written for both systems (Windows has no mkdtemp).
TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& base) {
  std::random_device seed;
  std::mt19937_64 names(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::path(base) /
        ("updater-test-" + std::to_string(names() % 1000000000000ULL));
    if (std::filesystem::create_directory(candidate)) {
      // Forward slashes on both systems: the tests join names with "/".
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

#ifdef _WIN32
// A file open without delete sharing cannot be replaced or removed on
// Windows: the tests open files as a well-behaved program does, sharing
// every kind of access, so that a look at a file never stands in the way of
// the code under test.
namespace {

platform::ScopedHandle OpenSharing(const std::string& path, DWORD access, DWORD disposition) {
  return platform::ScopedHandle(CreateFileW(platform::NativePath(path).c_str(), access,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::string ReadFileBytes(const std::string& path) {
  const platform::ScopedHandle file = OpenSharing(path, GENERIC_READ, OPEN_EXISTING);
  if (!file.valid()) throw std::runtime_error("cannot read " + path);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const std::optional<std::size_t> got = platform::ReadAll(file.get(), buffer, sizeof buffer);
    if (!got) throw std::runtime_error("cannot read " + path);
    bytes.append(buffer, *got);
    if (*got < sizeof buffer) return bytes;
  }
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  const platform::ScopedHandle file = OpenSharing(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file.valid() || !platform::WriteAll(file.get(), bytes)) {
    throw std::runtime_error("cannot write " + path);
  }
}
#else
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // In one piece rather than a character at a time: the crash rig reads a
  // program of megabytes at every kill.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}
#endif

std::set<std::string> EntriesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::set<std::string> TreeBelow(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Lexically: a symbolic link is listed under its own name, not its
    // target. Parts are joined by "/" on Windows too, as the updater names them.
    paths.insert(entry.path().lexically_relative(root).generic_string());
  }
  return paths;
}

}  // namespace testing_support
