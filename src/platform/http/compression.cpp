/*
 * Decides whether a text answer goes out gzipped and changes its body and headers to match.
 * compressAnswer filters by type and existing encoding, then gets compressed pieces through a
 * shared memo and joins them with the answer's fresh values; a body that passes those filters but
 * stays plain gets them through putFreshValues. gzipBytes is a separate path that encodes a whole
 * buffer in one go.
 */
#include "platform/http/compression.h"

#include "platform/http/fresh_values.h"
#include "platform/http/gzip_memo.h"
#include "platform/http/gzip_pieces.h"

#include <libdeflate.h>
#include <strings.h>

#include <cstdlib>
#include <memory>

namespace nb::http {
namespace {

// Below this a gzip header and the extra round of work cost more than the bytes saved.
constexpr size_t kMinCompressBytes = 512;
// What the answers remembered with their encodings may hold at most.
constexpr size_t kAnswerMemoBudget = 32u << 20;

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
  // strtod needs a terminated string, which a view into the header does not give; "gzip;q=0"
  // yields 0 and so refuses the coding.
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
    // An existing "Cookie" becomes "Cookie, Accept-Encoding"; "*" already covers every request
    // header.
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

GzipMemo& answerMemo() {
  // Built on first use and shared by all threads from then on.
  static GzipMemo memo(kAnswerMemoBudget);
  return memo;
}

// The gzip stream's own header and trailer.
constexpr size_t kGzipFrameBytes = 18;

GzipMemo::Encoded encodeIfSmaller(std::string_view plain) {
  auto packed = gzipInPieces(plain, kAnswerGzipLevel);
  // The frame is added to the size of the pieces: 600 plain bytes are replaced only when the
  // pieces take at most 581.
  if (!packed || packed->bytes() + kGzipFrameBytes >= plain.size()) return nullptr;
  return std::make_shared<const GzipPieces>(std::move(*packed));
}

bool worthCompressing(const Request& req, const Response& res) {
  // A Content-Range gives positions in the body as it stands, which compressing would make wrong.
  if (res.status != 200 || res.headers.has("Content-Range")) return false;
  return res.body.size() >= kMinCompressBytes && acceptsGzip(req);
}

}  // namespace

std::optional<std::string> gzipBytes(std::string_view bytes, int level) {
  libdeflate_compressor* compressor = threadCompressor(level);
  if (!compressor) return std::nullopt;
  // The bound is the worst case for this input size; the string is cut to the written size
  // afterwards.
  std::string out(libdeflate_gzip_compress_bound(compressor, bytes.size()), '\0');
  const size_t written =
      libdeflate_gzip_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

void markGzipped(Response& res) {
  res.setHeader("Content-Encoding", "gzip");
  addVary(res);
  const std::string& etag = res.headers.get("ETag");
  // The tag "abc" becomes W/"abc"; one already weak is left alone, so it gains no second prefix.
  if (!etag.empty() && !etag.starts_with("W/")) res.setHeader("ETag", "W/" + etag);
}

void compressAnswer(const Request& req, Response& res) {
  if (res.file || !isCompressibleType(res.headers.get("Content-Type"))) return;
  if (res.headers.has("Content-Encoding")) return;
  // Set before the choice below, because a cache must keep the gzip and plain forms apart
  // whichever it sees first.
  addVary(res);
  if (!worthCompressing(req, res)) return putFreshValues(res);
  // The memo gets the body before its fresh values are put in; they are joined only at the end, so
  // the encoded pieces do not depend on them.
  auto packed = answerMemo().encoded(res.body, encodeIfSmaller);
  if (!packed) return putFreshValues(res);
  res.body = joinGzipPieces(*packed, makeFreshValues(res));
  markGzipped(res);
}

}  // namespace nb::http
