#include "tests/support/status_routes.h"

namespace testing_support {

void AddStatusRoutes(httplib::Server& server, const std::string& binary,
                     const std::string& local_file, std::atomic<int>* binary_requests) {
  server.Get("/binary",
             [&binary, binary_requests](const httplib::Request&, httplib::Response& res) {
               if (binary_requests != nullptr) ++*binary_requests;
               res.set_content(binary, "application/octet-stream");
             });
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "text/plain");
  });
  server.Get("/no-content",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("server fault", "text/plain");
  });
  server.Get("/moved-nowhere",
             [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  server.Get("/not-modified",
             [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
  server.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1].str());
    if (left == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.set_content("redirect body", "text/plain");
    res.status = 301;
    res.set_header("Location", "/hops/" + std::to_string(left - 1));
  });
  server.Get("/relative/start", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "../hops/0");
  });
  server.Get("/loop",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.Get("/to-file", [local_file](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file://" + local_file);
  });
}

}  // namespace testing_support
