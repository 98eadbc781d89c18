#pragma once
// The thread page: a post with its comments.
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// /topic/<id>-<slug>
void pageThread(App& app, http::Request& req, http::Response& res);

}  // namespace nb
