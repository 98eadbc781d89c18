#pragma once
// The static folders every site serves, installed or not: /static/, /template/ and /assets/.
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// Serves the request from its static folder; false when the path is not under one of them.
bool serveStaticFolders(const http::Request& req, http::Response& res);

}  // namespace nb
