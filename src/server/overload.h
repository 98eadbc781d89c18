#pragma once
// The server's answers when it cannot take a request: too busy, out of room to spool a body,
// a body too large or too slow; and how the server tells a signed-in upload from an anonymous one
// before its body.
#include <optional>
#include <string>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/server.h"

namespace nb {

// 503 with Retry-After: the JSON error envelope for /api/ paths, plain text elsewhere, in the
// reader's language as far as the packs in memory tell (ResolveLoadedLanguage).
http::Response BusyAnswer(const http::Request& req);

// 413: the JSON error envelope for /api/ paths, plain text elsewhere.
http::Response TooLargeAnswer(const http::Request& req);

// 408 of a body that stopped coming or came too slowly: the JSON error envelope for /api/
// paths, plain text elsewhere.
http::Response TimeoutAnswer(const http::Request& req);

// 400 of a body whose framing cannot be read (an over-long chunk line): the JSON error
// envelope for /api/ paths, plain text elsewhere.
http::Response BadBodyAnswer(const http::Request& req);

// The live member or console session the head's cookies name, as whom its spooled bodies are
// counted against: "user <id>" or "admin <id>", "" when there is none. Without `may_block`
// only memory is asked, and a session cookie memory holds no live session for gives nothing;
// with it, the session is looked up as every request's is (memory, then the database).
std::optional<std::string> LiveSessionHolder(App& app, const http::RequestHead& head,
                                             bool may_block);

// The client a request's body is counted against: the forwarded client behind a trusted proxy.
std::string BodyClientOf(const http::RequestHead& head);

// A body whose file could not be spooled (a full or read-only spool folder) is the server's
// failure, and for now: answers the envelope with error code 503 and a message that says the
// server cannot take uploads (a plain 503 outside /api/), and logs the path and the system's
// error, at most once a minute. False when the request had no such failure.
bool answerSpoolFailure(const http::Request& req, http::Response& res);

}  // namespace nb
