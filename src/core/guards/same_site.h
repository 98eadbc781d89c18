#pragma once
// Whether a request that changes an account's way in was sent from this site's own pages.
#include "core/app/app.h"
#include "platform/http/request.h"

namespace nb {

// False when the request's Origin (or, without one, its Referer) names another site than this
// one: its Host, a trusted proxy's forwarded host, or the configured site address. A request
// with neither header passes. Sign-in, registration and reset refuse the others, so that no
// other site can sign a visitor in under an account of its choosing.
bool fromThisSite(App& app, const http::Request& req);

}  // namespace nb
