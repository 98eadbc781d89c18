#include "platform/http/wire_response.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <ctime>

#include "platform/base/log.h"
#include "platform/http/beast_bodies.h"
#include "platform/http/cookies.h"
#include "platform/http/http_date.h"
#include "platform/http/shared_fd.h"

namespace nb::http {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Formatting the date once a second per thread is plenty.
const std::string& currentHTTPDate() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached_text;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_second = now;
    cached_text = formatHTTPDate(now);
  }
  return cached_text;
}

// The server frames the message itself; a handler's own framing fields would contradict it.
bool isFramingField(std::string_view name) {
  return sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding") ||
         sameName(name, "Connection") || sameName(name, "Keep-Alive") || sameName(name, "Upgrade");
}

// A line break in a value would let outside text (a redirect target, a file name) start a new
// header or end the head early.
std::string withoutLineBreaks(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return value;
}

bool handlerAskedToClose(const Response& res) {
  return sameName(res.headers.get("Connection"), "close");
}

bool statusHasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

void copyHeaders(const Response& res, beast_http::fields& fields) {
  for (const auto& [name, value] : res.headers.all()) {
    if (!isToken(name) || isFramingField(name)) continue;
    fields.insert(name, withoutLineBreaks(value));
  }
  if (!res.headers.has("Date")) fields.set(beast_http::field::date, currentHTTPDate());
}

template <class Body>
beast_http::message_generator finish(beast_http::response<Body>&& msg, const Response& res,
                                     const AnswerContext& ctx) {
  msg.result(static_cast<unsigned>(res.status));
  msg.version(ctx.version);
  copyHeaders(res, msg.base());
  msg.keep_alive(ctx.keep_alive && !handlerAskedToClose(res));
  return beast_http::message_generator(std::move(msg));
}

// The descriptor of a file answer. The answer becomes a 404 when the file is gone or shorter
// than the range promised.
std::optional<FileRangeBody::value_type> openFileAnswer(const Response::FileAnswer& answer) {
  std::shared_ptr<const int> fd = answer.fd;
  if (!fd) {
    int raw_fd = ::open(answer.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (raw_fd < 0) return std::nullopt;
    fd = shareDescriptor(raw_fd);
  }
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) < answer.offset + answer.length) return std::nullopt;
  return FileRangeBody::value_type(std::move(fd), answer.offset, answer.length);
}

void checkStatus(Response& res) {
  if (res.status >= 100 && res.status <= 599) return;
  nb::logf("http: invalid status code {}", res.status);
  res = plainAnswer(500, "500 internal server error");
}

}  // namespace

Response plainAnswer(int status, std::string text) {
  Response res;
  res.text(status, std::move(text));
  return res;
}

Response busyAnswer() {
  Response res = plainAnswer(503, "503 service unavailable");
  res.setHeader("Retry-After", std::to_string(kRetryAfterSeconds));
  return res;
}

beast_http::message_generator makeWireResponse(Response res, const AnswerContext& ctx) {
  checkStatus(res);
  std::optional<FileRangeBody::value_type> file_body;
  if (res.file) {
    file_body = openFileAnswer(*res.file);
    if (!file_body) res = plainAnswer(404, "404 page not found");
  }
  if (statusHasNoBody(res.status)) {
    return finish(beast_http::response<beast_http::empty_body>(), res, ctx);
  }
  uint64_t length = file_body ? file_body->length() : res.body.size();
  if (ctx.head) {
    beast_http::response<beast_http::empty_body> msg;
    msg.content_length(length);
    return finish(std::move(msg), res, ctx);
  }
  if (file_body) {
    beast_http::response<FileRangeBody> msg;
    msg.body() = std::move(*file_body);
    msg.content_length(length);
    return finish(std::move(msg), res, ctx);
  }
  beast_http::response<beast_http::string_body> msg;
  msg.content_length(length);
  msg.body() = std::move(res.body);
  return finish(std::move(msg), res, ctx);
}

}  // namespace nb::http
