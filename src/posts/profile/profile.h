#pragma once
// A signed-in member's own account: saving the profile (bio, display name, profile slug,
// visibility) and disabling the account.
#include <cstdint>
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

// Stores the form field profile_public: exactly "0" makes the profile private, anything else
// (a missing field too) public. The caller answers.
void extendProfileAPI(App& app, const http::Request& req, int64_t user_id);

// Seconds left of the 30-day cooldown that began at `changed_at` (0: never changed).
int64_t nameCooldownLeft(int64_t changed_at, int64_t now_sec);
// Whole days of `seconds_left`, rounded up; 0 for nothing left.
int64_t cooldownDays(int64_t seconds_left);

namespace detail {
// True when the two texts are equal under Unicode simple case folding.
bool sameIgnoringCase(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace nb
