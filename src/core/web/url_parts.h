#pragma once
// URL parsing and percent-encoding used by the helpers of this folder.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::detail {

// An absolute URL (scheme and "//" authority) parsed by libcurl's URL API.
class ParsedUrl {
 public:
  static std::optional<ParsedUrl> parse(std::string_view url);

  std::string scheme() const;
  std::string host() const;   // without port and without the brackets of an IPv6 literal
  std::string query() const;  // raw, without "?"; "" when absent
  std::string port() const;   // as written; "" when absent
  std::string path() const;   // raw, "/" when empty
  void setQuery(const std::string& raw_query);
  std::string toString() const;  // an empty path is written as "/"

 private:
  struct Handle;
  explicit ParsedUrl(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::string part(int which) const;
  std::shared_ptr<Handle> handle_;
};

// Query-component escaping: letters, digits and - _ . ~ stay, a blank becomes "+", every other
// byte "%XX" with upper-case digits.
std::string queryEscape(std::string_view s);

// Path-segment escaping: letters, digits and - _ . ~ $ & + : = @ stay, every other byte "%XX".
std::string pathSegmentEscape(std::string_view s);

using QueryValues = std::map<std::string, std::vector<std::string>>;

// Parses "a=1&b=2"; "+" is a blank; pieces with a bad escape or a ";" are skipped.
QueryValues parseQuery(std::string_view raw);

// Names in sorted order, each value query-escaped.
std::string encodeQuery(const QueryValues& values);

}  // namespace nb::detail
