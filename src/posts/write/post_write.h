#pragma once
// The post and comment write API and the operations it shares with the rest of the forum: a
// post's quality and feed-score refresh, and member notices.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// POST /api/v1/post, /api/v1/post/update and /api/v1/comment.
void apiCreatePost(App& app, http::Request& req, http::Response& res);
void apiUpdatePost(App& app, http::Request& req, http::Response& res);
void apiComment(App& app, http::Request& req, http::Response& res);

// An operator boost as it stands now: when its end has passed, the boost counts as 0.
struct BoostState {
  int64_t BoostUntil = 0;
  bool Ended = false;
  double Boost = 0;
};
BoostState applyExpiredBoost(App& app, const Row& post);  // an empty row: all zero

struct QualityHot {
  double Quality = 0;
  double Hot = 0;  // the feed score stored in nb_posts.hot_score
};
// Reads the database (comment counts and the like) but writes nothing.
QualityHot computePostQualityHot(App& app, const Row& post, int64_t boost_until, double boost);

// Recomputes and stores a post's quality and feed score; an unknown id does nothing.
Error refreshHot(App& app, int64_t post_id);

// Writes one member notice; nothing when the recipient is 0 or is the acting member.
Error notify(App& app, int64_t recipient, int64_t actor, std::string_view kind,
             std::string_view title, std::string_view body, std::string_view ref_url);

// One line of plain text: tags removed, entities decoded, white space joined, cut to
// max_chars characters with "…".
std::string noticePlainSnippet(std::string_view text, int max_chars);

}  // namespace nb
