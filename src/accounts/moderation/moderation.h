#pragma once
// Board moderators' actions under /api/v1/mod/: the report action (hide the reported post or
// comment, or turn the report down) and the hand-over of the pin action.
#include <cstdint>
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// Every path under /api/v1/mod/ but the read-only pin list: member session, CSRF check, then
// "/api/v1/mod/report" here and "/api/v1/mod/sticky" to apiModSticky.
void apiModAction(App& app, http::Request& req, http::Response& res);

// True when the member moderates the board of the reported post, or of the post under the
// reported comment (whatever the report's status). Being the site administrator gives no
// right here.
bool userCanModReport(App& app, int64_t user_id, int64_t report_id);

// Sends the author of the post or comment a notice with an empty body, from no acting member
// (so authors hear of it even about their own doing). Other target types, or no row: nothing.
// A service of the administration console that lives here until that area is built.
void notifyTargetAuthor(App& app, std::string_view target_type, int64_t target_id,
                        std::string_view kind, std::string_view title, std::string_view link);

}  // namespace nb
