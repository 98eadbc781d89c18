#pragma once
// gzip for text answers: which clients take it, which answers are worth it, and the encoding.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::http {

// The request's Accept-Encoding allows gzip (named, or "*", with a q-value above 0).
bool acceptsGzip(const Request& req);

// Text that compresses well: text/*, JSON, JavaScript, XML, SVG. Images, archives, fonts and
// media are compressed already.
bool isCompressibleType(std::string_view content_type);

// Answers made per request get libdeflate's fastest level: it compresses a page in about two
// thirds of zlib's fastest time, and to fewer bytes. Files kept in memory are compressed once,
// so they get a thorough level.
inline constexpr int kAnswerGzipLevel = 1;
inline constexpr int kStoredGzipLevel = 9;

// The bytes gzip-encoded at a libdeflate level (1-12); nullopt when that fails.
std::optional<std::string> gzipBytes(std::string_view bytes, int level);

// Compresses a finished answer in place when the client takes gzip and the answer is a whole
// text body worth it: never a range (206, or a Content-Range), never an answer already
// encoded, never a streamed file. Text answers get "Vary: Accept-Encoding" either way; a
// compressed answer's ETag becomes weak, since its bytes are not the file's. A text answer's
// fresh values (fresh_values.h) are put in either way, after compression.
void compressAnswer(const Request& req, Response& res);

// Marks a body that is already gzip (a static file compressed once): encoding, Vary, weak ETag.
void markGzipped(Response& res);

}  // namespace nb::http
