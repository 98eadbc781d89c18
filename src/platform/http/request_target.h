#pragma once
// Splits an HTTP request-target into its path and query.
#include <optional>
#include <string>
#include <string_view>

namespace nb::http {

struct RequestTarget {
  std::string raw_path;   // still percent-encoded
  std::string path;       // percent-decoded
  std::string raw_query;  // after '?', without it
};

// Accepts origin-form ("/a/b?q") and absolute-form ("http://host/a?q"). Returns nullopt for
// any other form, a path with a bad escape, or a path that decodes to a NUL byte.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

}  // namespace nb::http
