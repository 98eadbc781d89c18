#pragma once
// A signed-in member's social actions: votes, board subscriptions, reports, blocks and
// favorites. Each handler answers with the JSON envelope.
#include <cstdint>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// /api/v1/vote: target_type ("post" or "comment"), target_id, value (-1, 0 or 1).
void apiVote(App& app, http::Request& req, http::Response& res);
// /api/v1/subscribe: board_id, op ("off" unsubscribes).
void apiSubscribe(App& app, http::Request& req, http::Response& res);
// /api/v1/report: target_type, target_id, reason, detail.
void apiReport(App& app, http::Request& req, http::Response& res);
// /api/v1/block: user_id, op ("off" unblocks).
void apiBlock(App& app, http::Request& req, http::Response& res);
// /api/v1/favorite: post_id, op ("off" removes).
void apiFavorite(App& app, http::Request& req, http::Response& res);

// The post's favorite_count; 0 when there is no such post or it cannot be read.
int64_t postFavoriteCount(App& app, int64_t post_id);
// True when the member has favorited the post; false when either id is 0 or less.
bool userFavorited(App& app, int64_t user_id, int64_t post_id);

}  // namespace nb
