#pragma once
// A small libcurl client for HTTP-level tests: one connection reused across requests
// (keep-alive), redirects never followed, paths sent exactly as given.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/request.h"

namespace nb::testing {

struct HttpResult {
  long status = 0;            // 0 when the request failed; see `error`
  nb::http::Headers headers;  // case-insensitive lookup
  std::string body;
  std::string error;
  long new_connections = 0;  // connections opened for this request (0 when one was reused)

  const std::string& header(std::string_view name) const { return headers.get(name); }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  explicit HttpClient(int port, std::string host = "127.0.0.1");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  HttpResult get(const std::string& path, const HeaderList& headers = {});
  HttpResult post(const std::string& path, const std::string& body,
                  const std::string& content_type = "application/octet-stream");
  HttpResult postForm(const std::string& path, const nb::http::Values& form);
  // Any method; HEAD reads no body. An "Expect" header is sent only when given.
  HttpResult request(const std::string& method, const std::string& path,
                     const HeaderList& headers = {}, const std::string& body = "");

 private:
  void* curl_;
  std::string base_url_;
  std::chrono::milliseconds timeout_{10000};
};

}  // namespace nb::testing
