/*
 * Picks a file's Content-Type from its name alone; the file's bytes are not looked at. A path is
 * cut down to the text after its last dot, lower-cased and looked up in a fixed table. A name
 * without an extension, or with one the table lacks, gets application/octet-stream.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>

#include "platform/http/response.h"

namespace nb::http {
namespace {

const std::unordered_map<std::string, std::string>& typesByExtension() {
  // Built on the first call and only read afterwards. Initialisation of a local static is
  // thread-safe, so lookups need no lock. Keys must be lower case and without the dot to be found.
  static const std::unordered_map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"wasm", "application/wasm"},
  };
  return types;
}

}  // namespace

std::string contentTypeFor(std::string_view filename) {
  size_t slash = filename.find_last_of('/');
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  size_t dot = filename.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Only the last extension counts: "site.tar.GZ" gives "GZ", then "gz". A trailing dot gives an
  // empty extension, which matches no key.
  std::string extension(filename.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = typesByExtension().find(extension);
  return found == typesByExtension().end() ? "application/octet-stream" : found->second;
}

}  // namespace nb::http
