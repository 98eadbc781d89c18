#pragma once
// The thread page's data, apart from its rendering.
#include <optional>

#include "core/app/app.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// The page data of the thread the path names, after counting the view. nullopt when the
// answer is already written: the plain-text 404 or the 301 to the canonical address.
std::optional<Value> threadPageData(App& app, http::Request& req, http::Response& res);

}  // namespace nb
