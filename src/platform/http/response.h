#pragma once
// The answer a handler builds; the server writes it once the handler returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"

namespace nb::http {

struct Cookie {
  std::string name;
  std::string value;
  std::string path = "/";
  std::string domain;
  std::optional<int64_t> max_age;  // seconds; 0 or less deletes the cookie ("Max-Age=0")
  bool http_only = false;
  bool secure = false;
  std::string same_site;  // "Lax", "Strict", "None" or "" for none
};

std::string formatSetCookie(const Cookie& c);

class Response {
 public:
  int status = 200;
  Headers headers;
  std::string body;

  void setHeader(std::string name, std::string value) {
    headers.set(std::move(name), std::move(value));
  }
  void addHeader(std::string name, std::string value) {
    headers.add(std::move(name), std::move(value));
  }
  void setCookie(const Cookie& c);

  // Sets status and body in one go; content type as given.
  void send(int code, std::string_view content_type, std::string text);
  void text(int code, std::string text) {
    send(code, "text/plain; charset=utf-8", std::move(text));
  }
  void html(int code, std::string text) { send(code, "text/html; charset=utf-8", std::move(text)); }
  // Location header + status (302 unless told otherwise) + a short HTML body.
  void redirect(std::string_view location, int code = 302);

  // File answers: the server streams the file from disk. Set by serveFile().
  struct FileAnswer {
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
    // The descriptor serveFile() opened and checked, closed with the last copy; the server
    // streams from it, so the file sent is the file that was checked. Empty: the server opens
    // `path` itself.
    std::shared_ptr<const int> fd;
  };
  std::optional<FileAnswer> file;

  // What makes the value of each fresh-value slot (see fresh_values.h): called once for each
  // answer as it goes out, and put in place of every marker of that slot in the body.
  std::vector<std::function<std::string()>> fresh_values;
  void setFreshValue(int slot, std::function<std::string()> make) {
    if (fresh_values.size() <= static_cast<size_t>(slot)) fresh_values.resize(slot + 1);
    fresh_values[static_cast<size_t>(slot)] = std::move(make);
  }

  // True once a handler has set a status or body it means to send (used by guards).
  bool written() const { return written_; }
  void markWritten() { written_ = true; }

 private:
  bool written_ = false;
};

// Answers `req` with the file at `fs_path`: content type from the name, Last-Modified, ETag,
// Range (206 / 416) and If-Modified-Since / If-None-Match (304); HEAD sends no body.
// A missing file or a directory answers a plain 404 "404 page not found".
void serveFile(const Request& req, Response& res, const std::string& fs_path);

// The time and tag a file answer carries, given by a caller whose file stands for something
// with a time of its own, in place of the file's modification time and identity. A `modified`
// of 0 sends no Last-Modified, and dates in conditional headers then match nothing.
struct FileValidators {
  int64_t modified = 0;  // Unix seconds
  std::string etag;      // with its quotes
};

// Serves `rel` (the request path with its prefix removed, still '/'-separated) from the folder
// `root`. Refuses, with a 404, anything that could leave the folder: "..", backslashes, NUL,
// absolute or drive-letter names, symlinks out of the root. `own`, when given, holds the
// answer's validators (Last-Modified, ETag and the conditional requests judged by them).
void serveDir(const Request& req, Response& res, const std::string& root, std::string_view rel,
              const FileValidators* own = nullptr);

// Content type for a file name, from its extension ("application/octet-stream" when unknown).
std::string contentTypeFor(std::string_view filename);

}  // namespace nb::http
