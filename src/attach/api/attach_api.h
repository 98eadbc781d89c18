#pragma once
// The attachment endpoints: the JSON API under /api/v1/attach/ (configuration, whole and
// chunked uploads, the member's list and deletions) and the file answers of /attach/ and
// /download/.
#include <cstdint>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

void routeAttachAPI(App& app, http::Request& req, http::Response& res);
void ServeAttach(App& app, http::Request& req, http::Response& res);
void ServeDownload(App& app, http::Request& req, http::Response& res);

// The content type of a path from its extension.
std::string mimeFromPath(std::string_view path);

// The largest body an upload route needs: the larger per-file limit plus 1 MiB of multipart
// framing. The HTTP layer's limit for "/api/v1/attach/" follows it.
int64_t attachUploadBodyLimit();

}  // namespace nb
