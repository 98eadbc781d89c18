/*
 * Fills in a Response's cookie, text and redirect answers; redirect() goes through html() to
 * send(), which sets the status and marks the response written.
 */
#include "platform/http/response.h"

#include "platform/base/html_escape.h"

namespace nb::http {
namespace {

std::string_view redirectReason(int code) {
  switch (code) {
    case 301:
      return "Moved Permanently";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    default:
      return "Found";
  }
}

}  // namespace

void Response::setCookie(const Cookie& c) {
  std::string line = formatSetCookie(c);
  // Added rather than set, so that several cookies each keep their own header line.
  if (!line.empty()) addHeader("Set-Cookie", std::move(line));
}

void Response::send(int code, std::string_view content_type, std::string text) {
  status = code;
  setHeader("Content-Type", std::string(content_type));
  body = std::move(text);
  // Drops a file answer chosen earlier, leaving the text as the answer.
  file.reset();
  markWritten();
}

void Response::redirect(std::string_view location, int code) {
  setHeader("Location", std::string(location));
  html(code,
       "<a href=\"" + htmlEscape(location) + "\">" + std::string(redirectReason(code)) + "</a>.\n");
}

}  // namespace nb::http
