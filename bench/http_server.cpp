// A minimal server for bench/http.sh: files under /static/ from a folder, POST /upload (a
// multipart body, its files spooled as the site's uploads are, answered with the bytes stored),
// a small JSON 404 for every other path. Prints the bound port on its first output line. With TRUSTED_PROXY set to
// an address, that address forwards many clients: each connection of it counts against the last
// address its X-Forwarded-For names, as a site's trusted proxy. BIND_HOST: the address to listen
// on instead of 127.0.0.1 (0.0.0.0 for clients in a test network namespace).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/log.h"
#include "platform/http/server.h"

namespace {

constexpr std::string_view kStaticPrefix = "/static/";

// The bytes of every file part the upload brought, whole on disk or in memory.
void storeUpload(nb::http::Request& req, nb::http::Response& res) {
  if (!req.spool_error.empty()) {
    res.send(500, "application/json; charset=utf-8", R"({"success":false,"stored":0})");
    return;
  }
  int64_t stored = 0;
  for (const nb::http::FilePart& part : req.files()) stored += part.size;
  res.send(200, "application/json; charset=utf-8",
           R"({"success":true,"stored":)" + std::to_string(stored) + "}");
}

void answer(const std::string& root, nb::http::Request& req, nb::http::Response& res) {
  if (req.method == "POST" && req.path == "/upload") {
    storeUpload(req, res);
    return;
  }
  if (req.path.starts_with(kStaticPrefix)) {
    nb::http::serveDir(req, res, root, std::string_view(req.path).substr(kStaticPrefix.size()));
    return;
  }
  res.send(404, "application/json; charset=utf-8",
           R"({"success":false,"error_code":404,"message":"not found"})");
}

// The last address of X-Forwarded-For; "" when none.
std::string forwardedClient(const nb::http::RequestHead& head) {
  if (!head.header) return "";
  std::string_view forwarded = head.header("X-Forwarded-For");
  forwarded = forwarded.substr(forwarded.rfind(',') + 1);
  while (forwarded.starts_with(' ')) forwarded.remove_prefix(1);
  return std::string(forwarded);
}

void trustProxy(nb::http::ServerOptions& options, std::string proxy) {
  options.unlimited_client = [proxy](std::string_view ip) { return ip == proxy; };
  options.body_client = forwardedClient;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <port> <static folder>\n", argv[0]);
    return 2;
  }
  nb::http::ServerOptions options;
  options.host = "127.0.0.1";
  if (const char* host = std::getenv("BIND_HOST")) options.host = host;
  options.port = std::atoi(argv[1]);
  if (const char* proxy = std::getenv("TRUSTED_PROXY")) trustProxy(options, proxy);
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
