// A minimal server for bench/http.sh: files under /static/ from a folder, a small JSON 404 for
// every other path. Prints the bound port on its first output line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/log.h"
#include "platform/http/server.h"

namespace {

constexpr std::string_view kStaticPrefix = "/static/";

void answer(const std::string& root, nb::http::Request& req, nb::http::Response& res) {
  if (req.path.starts_with(kStaticPrefix)) {
    nb::http::serveDir(req, res, root, std::string_view(req.path).substr(kStaticPrefix.size()));
    return;
  }
  res.send(404, "application/json; charset=utf-8",
           R"({"success":false,"error_code":404,"message":"not found"})");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <port> <static folder>\n", argv[0]);
    return 2;
  }
  nb::http::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = std::atoi(argv[1]);
  std::string root = argv[2];
  nb::http::Server server(options, [&root](nb::http::Request& req, nb::http::Response& res) {
    answer(root, req, res);
  });
  if (auto err = server.listen()) {
    nb::logf("{}", err.message());
    return 1;
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  server.run();
  return 0;
}
