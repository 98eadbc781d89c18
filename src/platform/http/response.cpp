#include "platform/http/response.h"

namespace nb::http {
namespace {

std::string escapeHTML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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
  if (!line.empty()) addHeader("Set-Cookie", std::move(line));
}

void Response::send(int code, std::string_view content_type, std::string text) {
  status = code;
  setHeader("Content-Type", std::string(content_type));
  body = std::move(text);
  file.reset();
  markWritten();
}

void Response::redirect(std::string_view location, int code) {
  setHeader("Location", std::string(location));
  html(code,
       "<a href=\"" + escapeHTML(location) + "\">" + std::string(redirectReason(code)) + "</a>.\n");
}

}  // namespace nb::http
