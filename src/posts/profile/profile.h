#pragma once
// A signed-in member's own account: saving the profile (bio, display name, profile slug,
// visibility) and disabling the account.
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// /api/v1/profile: bio, display_name, profile_slug, profile_public. A changed display name or
// slug must be free and is held to a 30-day cooldown.
void apiProfile(App& app, http::Request& req, http::Response& res);

// /api/v1/disable: disables the member's account and ends every member session of it.
void apiDisable(App& app, http::Request& req, http::Response& res);

namespace detail {
// True when the two texts are equal under Unicode simple case folding.
bool sameIgnoringCase(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace nb
