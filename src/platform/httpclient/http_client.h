#pragma once
// Outgoing HTTP calls over libcurl: one call per function, with an overall time limit that
// covers connecting, redirects and reading, and a cap on the answer body. Safe to call from
// any number of threads at once.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace nb::httpclient {

struct Call {
  std::string method = "GET";  // "GET", "POST" or "PUT"
  std::string url;             // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST and PUT
  // "host:port:address[,address]" entries: the connection goes to these checked addresses
  // instead of a fresh DNS answer.
  std::vector<std::string> pinned_addresses;
  std::chrono::milliseconds timeout{20000};
  size_t max_body_bytes = 1024 * 1024;  // a longer answer fails the call
  bool follow_redirects = true;         // false: a redirect is the answer itself
};

struct Answer {
  long status = 0;
  std::string body;
};

// Performs the call. Transport failures, time-outs and answers longer than the cap come back
// as errors (an over-long answer's error text begins with kAnswerTooLarge); any HTTP status is
// an answer.
inline constexpr std::string_view kAnswerTooLarge = "answer larger than ";
Result<Answer> perform(const Call& call);

}  // namespace nb::httpclient
