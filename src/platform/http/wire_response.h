#pragma once
// Turns a handler's Response into the bytes the server writes (included by the server only).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/response.h"

namespace nb::http {

struct AnswerContext {
  bool head = false;      // the request was HEAD: headers only
  unsigned version = 11;  // HTTP version of the request
  bool keep_alive = true;
};

// A byte range of an open file, sent after the head piece by piece.
struct FileRange {
  std::shared_ptr<const int> fd;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// One answer as it goes on the wire: the head in one piece, so that head and body leave in a
// single write.
struct WireAnswer {
  std::string head;  // status line and header fields, up to and including the empty line
  std::string body;  // the body held in memory (empty when a file follows)
  std::optional<FileRange> file;
  bool keep_alive = true;
};

// Adds Date, Content-Length and Connection, drops header fields that could break the message
// (invalid names, line breaks in values, framing fields) and opens a file answer.
WireAnswer makeWireAnswer(Response res, const AnswerContext& ctx);

// A short plain-text answer of the server itself (errors before or around the handler).
Response plainAnswer(int status, std::string text);

// Seconds an overloaded server asks clients to wait before they try again.
inline constexpr int kRetryAfterSeconds = 5;

// 503 with Retry-After: the server is too busy to take this request.
Response busyAnswer();

}  // namespace nb::http
