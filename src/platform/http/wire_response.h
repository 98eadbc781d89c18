#pragma once
// Turns a handler's Response into the bytes the server writes (included by the server only).
#include <boost/beast/http/message_generator.hpp>

#include "platform/http/response.h"

namespace nb::http {

struct AnswerContext {
  bool head = false;      // the request was HEAD: headers only
  unsigned version = 11;  // HTTP version of the request
  bool keep_alive = true;
};

// Adds Date, Content-Length and Connection, drops header fields that could break the message
// (invalid names, line breaks in values, framing fields) and opens a file answer.
boost::beast::http::message_generator makeWireResponse(Response res, const AnswerContext& ctx);

// A short plain-text answer of the server itself (errors before or around the handler).
Response plainAnswer(int status, std::string text);

// Seconds an overloaded server asks clients to wait before they try again.
inline constexpr int kRetryAfterSeconds = 5;

// 503 with Retry-After: the server is too busy to take this request.
Response busyAnswer();

}  // namespace nb::http
