#pragma once
// An HTTP request as handlers see it. Built by the server once the head and body are read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::http {

// Case-insensitive header names, first value wins for get(); all values kept.
class Headers {
 public:
  void add(std::string name, std::string value);
  void set(std::string name, std::string value);  // replaces every earlier value
  void remove(std::string_view name);
  const std::string& get(std::string_view name) const;  // "" when absent
  std::vector<std::string> getAll(std::string_view name) const;
  bool has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// One file part of a multipart/form-data body. Small parts stay in memory (`data`);
// larger ones are spooled to a temporary file (`temp_path`) that is removed with the request.
struct FilePart {
  std::string field;
  std::string filename;
  std::string content_type;
  int64_t size = 0;
  std::string data;
  std::string temp_path;
};

using Values = std::map<std::string, std::vector<std::string>>;

class Request {
 public:
  Request();
  ~Request();
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string method;     // "GET", "POST", …
  std::string target;     // the request-target as sent
  std::string raw_path;   // path part of the target, still percent-encoded
  std::string path;       // percent-decoded path
  std::string raw_query;  // text after '?', without it
  Headers headers;
  std::string body;         // raw body (empty for multipart bodies that were spooled)
  std::string remote_addr;  // "ip:port" of the peer ("[v6]:port" for IPv6)
  bool tls = false;
  int http_version = 11;    // 10 or 11
  uint64_t body_bytes = 0;  // body bytes received, also those not kept in `body`
  // Set when a file part of the body could not be written to the spool folder (a full disk):
  // the server's fault, not the client's. Names the path and the system's error.
  std::string spool_error;

  const std::string& header(std::string_view name) const { return headers.get(name); }
  std::string host() const;  // the Host header

  // Cookies: the first cookie of a repeated name wins.
  std::optional<std::string> cookie(std::string_view name) const;

  // Query string values (parsed lazily).
  const Values& query() const;
  std::string queryValue(std::string_view name) const;  // first value or ""

  // Body form values of application/x-www-form-urlencoded and multipart/form-data bodies,
  // kept apart from query values. Parsed lazily; a body that fails to parse gives no values.
  const Values& postForm() const;
  // First body value, else first query value, else "".
  std::string FormValue(std::string_view name) const;
  // First body value or "".
  std::string PostFormValue(std::string_view name) const;
  // All body values of the name, else all query values.
  std::vector<std::string> FormValues(std::string_view name) const;
  bool hasFormValue(std::string_view name) const;
  // Replaces every body value of `name` with the one given (used by dispatch rewrites).
  void setPostFormValue(const std::string& name, const std::string& value);
  // True when the body announced a form that could not be parsed (postForm() is then empty).
  bool formParseFailed() const;
  // The server parses multipart bodies while they arrive and hands the result over here;
  // the Request then owns the temporary files of the parts.
  void setParsedForm(Values values, std::vector<FilePart> files, bool failed);

  // File parts of a multipart body, in order.
  const std::vector<FilePart>& files() const;
  const FilePart* file(std::string_view field) const;

  // The peer address without the port ("127.0.0.1", "::1").
  std::string remoteIP() const;

 private:
  void parseFormOnce() const;
  mutable bool query_parsed_ = false;
  mutable bool form_parsed_ = false;
  mutable bool form_failed_ = false;
  mutable Values query_;
  mutable Values post_form_;
  mutable std::vector<FilePart> files_;
};

// Percent-decodes `in`; '+' becomes ' ' when plus_as_space. Returns nullopt for a bad escape.
std::optional<std::string> percentDecode(std::string_view in, bool plus_as_space);
std::string percentEncode(std::string_view in);  // query-component escaping, ' ' -> "%20"
// Parses an application/x-www-form-urlencoded text; bad pieces are skipped.
Values parseURLEncoded(std::string_view text);
// Encodes values as a query string, names in alphabetical order.
std::string encodeValues(const Values& values);

}  // namespace nb::http
