#pragma once
// One HTTP exchange with the object store over libcurl: any method, a body sent from memory,
// the answer's headers kept, no redirects followed, and a deadline and cancellation test that
// end the call. Internal to the S3 client.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/s3/sigv4.h"

namespace nb::s3 {

struct TransportCall {
  std::string method;
  std::string url;
  Pairs headers;
  std::string_view body;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> cancelled;
  std::chrono::milliseconds timeout{120000};  // used when no deadline is given
  size_t max_body_bytes = 1024 * 1024;
  bool keep_head = false;  // a longer answer is cut at the cap instead of failing
  // CURLOPT_RESOLVE entries ("host:port:addr,…"): the addresses a caller checked, so that the
  // call reaches those and no others.
  std::vector<std::string> pins;
};

struct TransportAnswer {
  long status = 0;
  std::string status_line;  // "403 Forbidden"
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

Result<TransportAnswer> performTransport(const TransportCall& call);

}  // namespace nb::s3
