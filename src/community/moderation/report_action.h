#pragma once
// The report action of the moderators' router (files of this folder only).
#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::moderation_detail {

// POST /api/v1/mod/report after the session and CSRF checks: `id`, `action` ("remove" or
// "reject") and `note`.
void apiModReport(App& app, http::Request& req, http::Response& res, const Session& member);

}  // namespace nb::moderation_detail
