#pragma once
// The thread page's right-hand column: the board card, the member's subscription, the board's
// hottest other posts and the author card.
#include <cstdint>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/base/json.h"
#include "platform/http/request.h"

namespace nb {

// Writes ThreadBoard, BoardSubscribed, ThreadAsideHot and ThreadAuthor from the post row as
// loadThreadPost (thread_post.h) reads it. Failed reads leave the keys empty.
void attachThreadAside(App& app, const http::Request& req, Value& data, const Row& post);
// Setting thread_aside_hot_limit: 6 when it does not parse or is below 3, at most 12.
int64_t threadAsideHotLimit(App& app);
// Ids (above 0) the signed-in member has blocked, in row order; empty for guests.
std::vector<int64_t> viewerBlockedUserIDs(App& app, const http::Request& req);

}  // namespace nb
