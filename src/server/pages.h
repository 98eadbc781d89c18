#pragma once
// The public page router's answers that other pages share.
#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// Status 404 with the page "public/404.html": the common page data plus PageTitle,
// NoIndex and RequestPath.
void pageNotFound(App& app, http::Request& req, http::Response& res);

}  // namespace nb
