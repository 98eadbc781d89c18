#pragma once
// Featured posts: the quota, marking and unmarking a post, and the console endpoint that does
// it. The home page's featured list reads the marks (site/feeds).
#include <cstdint>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// The setting featured_max, trimmed: the most live featured posts allowed; 0 (also for a
// value that does not parse or is negative) means no limit.
int64_t featuredMax();

// Live posts marked featured, leaving out `exclude_post_id` (0 = none); 0 when the count
// cannot be read.
int64_t countFeatured(int64_t exclude_post_id);

// Marks the post featured while it is live: featured_at now, featured_by the acting account
// (an administrator's id from the console, a member's id from the moderators' feed batch),
// featured_sort 0 so that it heads the list.
Error setPostFeatured(int64_t post_id, int64_t acting_id);
// Writes the four featured columns back to 0.
Error clearPostFeatured(int64_t post_id, int64_t acting_id);

// POST /api/v1/admin/featured (post_id, on): "0", "clear" or "false" in any case clears,
// anything else sets. Reached after the console router's session, CSRF and audit steps.
void apiAdminFeatured(App& app, http::Request& req, http::Response& res, const Session& admin);

}  // namespace nb
