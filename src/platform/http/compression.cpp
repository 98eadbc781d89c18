#include "platform/http/compression.h"

#include <strings.h>
#include <zlib.h>

#include <cstdlib>

namespace nb::http {
namespace {

// Below this a gzip header and the extra round of work cost more than the bytes saved.
constexpr size_t kMinCompressBytes = 512;
// Answers made per request are compressed quickly; files kept in memory are compressed once,
// so they get the default level.
constexpr int kAnswerLevel = 4;

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "gzip;q=0.5" -> the coding name and whether its q-value is above 0.
bool codingAllowed(std::string_view item, std::string_view& coding) {
  const size_t semi = item.find(';');
  coding = trimSpaces(item.substr(0, semi));
  if (semi == std::string_view::npos) return true;
  std::string_view params = item.substr(semi + 1);
  const size_t q = params.find("q=");
  if (q == std::string_view::npos) return true;
  std::string value(trimSpaces(params.substr(q + 2)));
  return std::strtod(value.c_str(), nullptr) > 0;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

void addVary(Response& res) {
  const std::string& vary = res.headers.get("Vary");
  if (vary.empty()) {
    res.setHeader("Vary", "Accept-Encoding");
  } else if (vary.find("Accept-Encoding") == std::string::npos && vary != "*") {
    res.setHeader("Vary", vary + ", Accept-Encoding");
  }
}

}  // namespace

bool acceptsGzip(const Request& req) {
  std::string_view list = req.header("Accept-Encoding");
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    std::string_view coding;
    const bool allowed = codingAllowed(item, coding);
    if (equalsIgnoringCase(coding, "gzip") || coding == "*") return allowed;
  }
  return false;
}

bool isCompressibleType(std::string_view content_type) {
  std::string_view type = trimSpaces(content_type.substr(0, content_type.find(';')));
  if (startsWith(type, "text/")) return true;
  for (std::string_view known : {"application/json", "application/javascript",
                                 "application/xml", "image/svg+xml", "application/rss+xml",
                                 "application/atom+xml", "application/manifest+json"}) {
    if (equalsIgnoringCase(type, known)) return true;
  }
  return type.ends_with("+json") || type.ends_with("+xml");
}

std::optional<std::string> gzipBytes(std::string_view bytes, int level) {
  z_stream stream{};
  // 15 window bits + 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

void markGzipped(Response& res) {
  res.setHeader("Content-Encoding", "gzip");
  addVary(res);
  const std::string& etag = res.headers.get("ETag");
  if (!etag.empty() && !etag.starts_with("W/")) res.setHeader("ETag", "W/" + etag);
}

void compressAnswer(const Request& req, Response& res) {
  if (res.file || !isCompressibleType(res.headers.get("Content-Type"))) return;
  if (res.headers.has("Content-Encoding")) return;
  addVary(res);
  if (res.status != 200 || res.headers.has("Content-Range")) return;
  if (res.body.size() < kMinCompressBytes || !acceptsGzip(req)) return;
  auto packed = gzipBytes(res.body, kAnswerLevel);
  if (!packed || packed->size() >= res.body.size()) return;
  res.body = std::move(*packed);
  markGzipped(res);
}

}  // namespace nb::http
