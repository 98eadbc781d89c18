#include "platform/http/wire_response.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <ctime>
#include <iterator>

#include "platform/base/log.h"
#include "platform/http/cookies.h"
#include "platform/http/http_date.h"
#include "platform/http/shared_fd.h"

namespace nb::http {
namespace {

namespace beast_http = boost::beast::http;

// Big enough for the head of nearly every answer, so it is built without growing.
constexpr size_t kHeadReserve = 1024;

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
void appendWithoutLineBreaks(std::string& out, std::string_view value) {
  const size_t start = out.size();
  out.append(value);
  for (size_t i = start; i < out.size(); ++i) {
    char& c = out[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
}

void appendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name);
  head.append(": ");
  appendWithoutLineBreaks(head, value);
  head.append("\r\n");
}

bool handlerAskedToClose(const Response& res) {
  return sameName(res.headers.get("Connection"), "close");
}

bool statusHasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

void appendStatusLine(std::string& head, unsigned version, int status) {
  fmt::format_to(std::back_inserter(head), "HTTP/{}.{} {} {}\r\n", version / 10, version % 10,
                 status, beast_http::obsolete_reason(static_cast<beast_http::status>(status)));
}

void appendHandlerFields(std::string& head, const Response& res) {
  for (const auto& [name, value] : res.headers.all()) {
    if (!isToken(name) || isFramingField(name)) continue;
    appendField(head, name, value);
  }
  if (!res.headers.has("Date")) appendField(head, "Date", currentHTTPDate());
}

// HTTP/1.1 keeps a connection unless told otherwise; HTTP/1.0 closes it unless told otherwise.
void appendConnectionField(std::string& head, unsigned version, bool keep_alive) {
  if (version >= 11 && !keep_alive) head.append("Connection: close\r\n");
  if (version < 11 && keep_alive) head.append("Connection: keep-alive\r\n");
}

// The descriptor of a file answer. The answer becomes a 404 when the file is gone or shorter
// than the range promised.
std::optional<FileRange> openFileAnswer(const Response::FileAnswer& answer) {
  std::shared_ptr<const int> fd = answer.fd;
  if (!fd) {
    int raw_fd = ::open(answer.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (raw_fd < 0) return std::nullopt;
    fd = shareDescriptor(raw_fd);
  }
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) < answer.offset + answer.length) return std::nullopt;
  return FileRange{std::move(fd), answer.offset, answer.length};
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

WireAnswer makeWireAnswer(Response res, const AnswerContext& ctx) {
  checkStatus(res);
  WireAnswer answer;
  if (res.file) {
    answer.file = openFileAnswer(*res.file);
    if (!answer.file) res = plainAnswer(404, "404 page not found");
  }
  const bool has_body = !statusHasNoBody(res.status);
  if (!has_body || ctx.head || (answer.file && answer.file->length == 0)) answer.file.reset();
  answer.keep_alive = ctx.keep_alive && !handlerAskedToClose(res);

  std::string& head = answer.head;
  head.reserve(kHeadReserve);
  appendStatusLine(head, ctx.version, res.status);
  if (has_body) {
    uint64_t length = res.file ? res.file->length : res.body.size();
    fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", length);
  }
  appendHandlerFields(head, res);
  appendConnectionField(head, ctx.version, answer.keep_alive);
  head.append("\r\n");
  if (has_body && !ctx.head && !answer.file) answer.body = std::move(res.body);
  return answer;
}

}  // namespace nb::http
