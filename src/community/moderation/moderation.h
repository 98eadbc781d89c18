#pragma once
// Board moderators' actions under /api/v1/mod/: the report action (hide the reported post or
// comment, or turn the report down), the feed batch and the hand-over of the pin action; and
// the content changes that moderators and the console share (removing reported content,
// featuring posts).
#include <cstdint>
#include <string_view>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// Every path under /api/v1/mod/ but the read-only pin list: member session, CSRF check, then
// "/api/v1/mod/report" and "/api/v1/mod/feed-batch" here and "/api/v1/mod/sticky" to
// apiModSticky.
void apiModAction(App& app, http::Request& req, http::Response& res);

// POST /api/v1/mod/feed-batch after the session and CSRF checks: `op` (move, delete, sticky,
// sticky_global, unsticky, feature, unfeature), `ids` (at most 50) and `board_id` for move.
// Each post is checked against the member's rights on its own board.
void apiModFeedBatch(App& app, http::Request& req, http::Response& res, const Session& member);

// Takes reported content away: a live or scheduled post goes to the trash (marked as removed
// by a report), a live comment is hidden (its post's comment count stays). True when the
// content is gone afterwards, also when it was gone before or never existed; false when it is
// still there; an error when the database failed. Run it inside the report's transaction.
Result<bool> removeReportedContent(App& app, std::string_view target_type, int64_t target_id);

// Why an item of a moderation batch was left as it was; empty when it changed.
using SkipReason = std::string_view;
inline constexpr SkipReason kChanged = "";

// What a batch did with each item, in list order: {"id", "result": "changed"} or
// {"id", "result": "skipped", "reason"}; with the two counts.
struct BatchTally {
  Value results = Value::array();
  int64_t changed = 0;
  int64_t skipped = 0;

  void add(int64_t id, SkipReason reason);
  Value data() const;  // {count, skipped, results}
};

// Featuring a live post: is_featured 1, featured_at now, featured_by the acting account,
// featured_sort 0, while the setting featured_max (0 = no limit) leaves room. Skip reasons:
// "not_found", "not_live", "already_featured", "featured_full", "failed".
SkipReason featureLivePost(App& app, int64_t post_id, int64_t acting_id);
// Clears the featured fields of a live, featured post. Skip reasons: "not_found", "not_live",
// "not_featured", "failed".
SkipReason unfeatureLivePost(App& app, int64_t post_id, int64_t acting_id);

// True when the member moderates the board of the reported post, or of the post under the
// reported comment (whatever the report's status). Being the site administrator gives no
// right here.
bool userCanModReport(App& app, int64_t user_id, int64_t report_id);

// Sends the author of the post or comment a notice with an empty body, from no acting member
// (so authors hear of it even about their own doing). Other target types, or no row: nothing.
// A service of the administration console that lives here until that area is built.
Error notifyTargetAuthor(App& app, std::string_view target_type, int64_t target_id,
                         std::string_view kind, std::string_view title, std::string_view link);

}  // namespace nb
