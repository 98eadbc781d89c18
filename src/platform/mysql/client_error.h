#pragma once
// Errors of the MariaDB client, in one text form: "Error <code> (<sqlstate>): <message>".
// Callers that need to tell a duplicate key (1062) from other failures can match the code.
#include <string_view>

#include "platform/base/error.h"

typedef struct st_mysql MYSQL;
typedef struct st_mysql_stmt MYSQL_STMT;

namespace nb::mysql::detail {

Error clientError(unsigned code, std::string_view sqlstate, std::string_view message);
Error lastError(MYSQL* handle);
Error lastError(MYSQL_STMT* stmt);

// True when the code means the session can no longer be trusted: the server went away or
// killed it, or the protocol fell out of step. Such a connection is never reused.
bool endsSession(unsigned code);

// True when the code means the server could not be reached or could not serve the statement
// in time (lost or refused connection, shutdown, too many connections, statement time limit,
// lock wait, deadlock): the database is unavailable or busy, not the statement wrong. A
// duplicate key and the like are not.
bool meansUnavailable(unsigned code);

// True when the server itself said it cannot serve: it is shutting down or takes no more
// connections. A statement that ran out of its time or waited too long for a lock was answered
// by a server that is there.
bool meansAway(unsigned code);

// True when the client lost its session on the wire (no answer within the read time-out, a
// closed socket): the server may be away, or this one statement outlived its time on a server
// that is there. Only a fresh connection can tell which.
bool lostConnection(unsigned code);

}  // namespace nb::mysql::detail
