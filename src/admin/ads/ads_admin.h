#pragma once
// Advertising in the console: the ads page and its one API endpoint (switches, slots and
// creatives). Every change drops the served ad bundle, so the next page view shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// /admin/ads (the console chrome already in `data`).
void pageAdminAds(App& app, http::Request& req, http::Response& res, Value& data);

// /api/v1/admin/ads: the form value "op" (trimmed) chooses settings, slot_status, status,
// delete, create or update.
void apiAdminAds(App& app, http::Request& req, http::Response& res, const Session& admin);

// An address an ad may carry, judged on the text as stored and once more as a page would read
// it (character references decoded, control characters dropped), so that neither form can
// smuggle another scheme. Image addresses may also be site paths under "/attach/".
bool adLinkAllowed(std::string_view url);
bool adImageAllowed(std::string_view url);

// The title as stored: tags removed, character references decoded, trimmed.
std::string adPlainTitle(std::string_view title);

}  // namespace nb
