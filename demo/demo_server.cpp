// A small update server for trying the updater out on one machine.
//
//   demo_server --port 8080 --release DIR [--delay-ms N] [--manifest-dir M]
//
// Serves every file under DIR at /files/<relative path> and, at the path the
// updater fetches its manifest from (update::kManifestPath), an update
// manifest listing those files, dated today in this machine's short date
// format. It listens on 127.0.0.1 only. With --delay-ms, file bodies go out in
// small pieces with a pause before each, so that a download can be watched.
// --port 0 takes any free port.
//
// With --manifest-dir, the manifest is written once to M/qv_update.txt before
// the server announces itself, so that it can be signed there (minisign -S
// writes M/qv_update.txt.minisig); both files are then served from M as they
// stand at each request, the signature at the manifest's address plus
// ".minisig" (404 while it is missing).
//
// The first line the server prints is "demo_server: listening on <manifest
// address> for <DIR>", once the port accepts connections (and the manifest is
// written).

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/digest.h"
#include "update/built_in_names.h"
#include "update/dates.h"
#include "update/manifest_fetch.h"
#include "update/manifest_file_keys.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPieceSize = 4096;

struct Options {
  int port = 8080;
  fs::path release;
  int delay_ms = 0;
  fs::path manifest_dir;  // empty: the manifest is made afresh for every request
};

void Usage(std::ostream& out) {
  out << "usage: demo_server [--port N] --release DIR [--delay-ms N] [--manifest-dir DIR]\n";
}

std::optional<Options> ParseOptions(int argc, char* argv[]) {
  Options options;
  bool have_release = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      std::exit(0);
    }
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (arg == "--port") {
      options.port = std::atoi(value);
      if (options.port < 0 || options.port > 65535) return std::nullopt;
    } else if (arg == "--release") {
      options.release = value;
      have_release = true;
    } else if (arg == "--delay-ms") {
      options.delay_ms = std::max(0, std::atoi(value));
    } else if (arg == "--manifest-dir") {
      options.manifest_dir = value;
    } else {
      return std::nullopt;
    }
  }
  if (!have_release) return std::nullopt;
  return options;
}

// The release file a request names, or nothing when the name is no plain
// relative path below the release or leads out of it through a link.
std::optional<fs::path> ReleaseFile(const fs::path& release, const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  fs::path path = release;
  std::size_t begin = 0;
  while (begin <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', begin), relative.size());
    const std::string part = relative.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    path /= part;
    begin = end + 1;
  }
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return std::nullopt;
  const std::string root = release.string() + "/";
  if (real.string().compare(0, root.size(), root) != 0) return std::nullopt;
  if (!fs::is_regular_file(real, error)) return std::nullopt;
  return real;
}

// The release's files that ReleaseFile serves, relative to it,
// "/"-separated, in name order.
std::vector<std::string> ReleaseFiles(const fs::path& release) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(release)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = entry.path().lexically_relative(release).string();
    if (ReleaseFile(release, relative)) files.push_back(std::move(relative));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string HumanSize(std::uintmax_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%ju B", bytes);
  } else if (bytes < std::uintmax_t{1024} * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

// Percent-encodes everything in a relative path but unreserved bytes and "/".
std::string UrlPath(std::string_view relative) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : relative) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The SHA256 value of a file, read in pieces.
std::string FileSha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  platform::Sha256 hash;
  char piece[64 * 1024];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    hash.Update(std::string_view(piece, static_cast<std::size_t>(in.gcount())));
  }
  return update::Sha256Text(hash.Finish());
}

// One section per file of the release. Names use "\" between directories,
// as the updater's manifests do. SHA256 and Bytes bind each file to the
// manifest, which a build with trusted keys requires.
std::string Manifest(const fs::path& release, int port) {
  const std::string today =
      update::DateToText(update::LocalToday(), update::ShortDateFormat::FromSystem());
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/files/";
  std::string manifest;
  int number = 0;
  for (const std::string& relative : ReleaseFiles(release)) {
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '\\');
    manifest += "[File" + std::to_string(++number) + "]\r\n";
    manifest += "Name=" + name + "\r\n";
    manifest += "Date=" + today + "\r\n";
    manifest += "Size=" + HumanSize(fs::file_size(release / relative)) + "\r\n";
    manifest += "URL=" + base + UrlPath(relative) + "\r\n";
    manifest += "SHA256=" + FileSha256(release / relative) + "\r\n";
    manifest += "Bytes=" + std::to_string(fs::file_size(release / relative)) + "\r\n";
  }
  return manifest;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers with the file as it stands now, or 404 when there is none.
void ServeFile(const fs::path& path, httplib::Response& response) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    response.status = 404;
    response.set_content("not here yet\n", "text/plain");
    return;
  }
  response.set_content(ReadAll(path), "text/plain");
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  const std::optional<Options> parsed = ParseOptions(argc, argv);
  if (!parsed) {
    Usage(std::cerr);
    return 2;
  }
  Options options = *parsed;
  std::error_code error;
  options.release = fs::canonical(options.release, error);
  if (error || !fs::is_directory(options.release)) {
    std::cerr << "demo_server: " << parsed->release << " is not a directory\n";
    return 2;
  }

  httplib::Server server;
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "demo_server: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }

  if (options.manifest_dir.empty()) {
    server.Get(update::kManifestPath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(Manifest(options.release, port), "text/plain");
    });
  } else {
    const fs::path manifest = options.manifest_dir / fs::path(update::kManifestPath).filename();
    std::ofstream out(manifest, std::ios::binary);
    if (!(out << Manifest(options.release, port)).flush()) {
      std::cerr << "demo_server: cannot write " << manifest.string() << "\n";
      return 2;
    }
    const fs::path signature = manifest.string() + update::kSignatureSuffix;
    server.Get(update::kManifestPath,
               [manifest](const httplib::Request&, httplib::Response& response) {
                 ServeFile(manifest, response);
               });
    server.Get(std::string(update::kManifestPath) + update::kSignatureSuffix,
               [signature](const httplib::Request&, httplib::Response& response) {
                 ServeFile(signature, response);
               });
  }
  server.Get(R"(/files/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
    const std::optional<fs::path> file = ReleaseFile(options.release, request.matches[1].str());
    if (!file) {
      response.status = 404;
      response.set_content("no such file in the release\n", "text/plain");
      return;
    }
    auto body = std::make_shared<std::string>(ReadAll(*file));
    const int delay_ms = options.delay_ms;
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [body, delay_ms](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          const std::size_t piece = delay_ms > 0 ? std::min(length, kPieceSize) : length;
          return sink.write(body->data() + offset, piece);
        });
  });
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::cout << request.method << " " << request.path << " " << response.status << std::endl;
  });

  std::cout << "demo_server: listening on http://127.0.0.1:" << port << update::kManifestPath
            << " for " << options.release.string() << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
