#pragma once
// Server-side prepared statements: typed argument binding and binary-protocol rows.
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/mysql/connection.h"

typedef struct st_mysql MYSQL;

namespace nb::mysql::detail {

// Prepares, binds, runs and closes one statement. On failure `error_code` holds the client's
// error number (0 for a fault found before the server was asked).
Result<QueryResult> runPrepared(MYSQL* handle, std::string_view sql, const std::vector<Value>& args,
                                size_t max_rows, unsigned& error_code);

}  // namespace nb::mysql::detail
