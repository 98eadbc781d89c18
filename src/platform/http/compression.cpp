#include "platform/http/compression.h"

#include <strings.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace nb::http {
namespace {

// Below this a gzip header and the extra round of work cost more than the bytes saved.
constexpr size_t kMinCompressBytes = 512;
// Answers made per request get zlib's fastest level: about a tenth more bytes than level 4 for
// half the CPU. Files kept in memory are compressed once, so they get the default level.
constexpr int kAnswerLevel = 1;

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

namespace {

// One deflate state per thread and level, reset between answers: setting one up allocates and
// clears a few hundred kilobytes, which costs more than compressing a typical page.
class DeflateStream {
 public:
  explicit DeflateStream(int level) {
    // 15 window bits + 16: a gzip wrapper rather than zlib's own.
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateStream() {
    if (ready_) deflateEnd(&stream_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  std::optional<std::string> pack(std::string_view bytes) {
    if (!ready_ || deflateReset(&stream_) != Z_OK) return std::nullopt;
    std::string out(deflateBound(&stream_, bytes.size()), '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream_, Z_FINISH);
    out.resize(stream_.total_out);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::optional<std::string> gzipBytes(std::string_view bytes, int level) {
  thread_local std::map<int, std::unique_ptr<DeflateStream>> streams;
  auto& stream = streams[level];
  if (!stream) stream = std::make_unique<DeflateStream>(level);
  return stream->pack(bytes);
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
