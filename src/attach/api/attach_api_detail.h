#pragma once
// Pieces of the attachment API shared between its files.
#include <cstdint>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::detail {

// The hourly limits per member, then per address; false after answering 429.
bool attachRateOK(App& app, const http::Request& req, http::Response& res, int64_t user_id);

void apiAttachList(App& app, http::Request& req, http::Response& res);
void apiAttachDelete(App& app, http::Request& req, http::Response& res);
void apiAttachBatch(App& app, http::Request& req, http::Response& res);

}  // namespace nb::detail
