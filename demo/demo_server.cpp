// A small static web server for trying the updater out on one machine.
//
//   demo_server --site DIR [--port N] [--delay-ms N]
//
// Serves the files below DIR, an update site as moltaro-publish writes it,
// read-only at their paths under "/", as they stand at each request; nothing
// outside DIR, neither through ".." nor through a symbolic link. It listens on
// 127.0.0.1 only. With --delay-ms, bodies go out in 4 KiB pieces with a pause
// before each, so that a download can be watched. --port 0 takes any free
// port.
//
// The first line the server prints is "demo_server: listening on
// http://127.0.0.1:<port>/ for <DIR>", once the port accepts connections.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPieceSize = 4096;

struct Options {
  int port = 8080;
  fs::path site;
  int delay_ms = 0;
};

void Usage(std::ostream& out) {
  out << "usage: demo_server --site DIR [--port N] [--delay-ms N]\n";
}

std::optional<Options> ParseOptions(int argc, char* argv[]) {
  Options options;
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
    } else if (arg == "--site") {
      options.site = value;
    } else if (arg == "--delay-ms") {
      options.delay_ms = std::max(0, std::atoi(value));
    } else {
      return std::nullopt;
    }
  }
  if (options.site.empty()) return std::nullopt;
  return options;
}

// The site's regular file a request names (`relative`, the decoded path
// without its leading "/"), or nothing when the name is no plain relative
// path below the site or leads out of it through a link. `site` is canonical.
std::optional<fs::path> SiteFile(const fs::path& site, const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  fs::path path = site;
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
  const std::string root = site.string() + "/";
  if (real.string().compare(0, root.size(), root) != 0) return std::nullopt;
  if (!fs::is_regular_file(real, error)) return std::nullopt;
  return real;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::optional<Options> parsed = ParseOptions(argc, argv);
  if (!parsed) {
    Usage(std::cerr);
    return 2;
  }
  Options options = *parsed;
  std::error_code error;
  options.site = fs::canonical(options.site, error);
  if (error || !fs::is_directory(options.site)) {
    std::cerr << "demo_server: " << parsed->site << " is not a directory\n";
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

  // GET only (HEAD follows it): no handler writes, so the site is read-only.
  server.Get(R"(/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
    const std::optional<fs::path> file = SiteFile(options.site, request.matches[1].str());
    if (!file) {
      response.status = 404;
      response.set_content("no such file on the site\n", "text/plain");
      return;
    }
    auto body = std::make_shared<std::string>(ReadAll(*file));
    if (body->empty()) {
      // A provider of no bytes is never asked for any: the answer would hang.
      response.set_content(std::string(), "application/octet-stream");
      return;
    }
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

  std::cout << "demo_server: listening on http://127.0.0.1:" << port << "/ for "
            << options.site.string() << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
