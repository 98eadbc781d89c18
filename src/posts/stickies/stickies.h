#pragma once
// Pinned ("sticky") posts: the pin rule, the quotas, the moderator and console APIs, the
// listings the public pages, the member centre and the console show, and the background task
// that clears pins whose end has passed.
//
// A post is pinned right now when `sticky` is 1, its `sticky_until` is 0 (no end) or later
// than now, and it is live (status 1). An empty `sticky_scope` on such a post counts as
// "board"; any scope other than "board", "global" or empty counts as not pinned.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/background_task.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

inline constexpr std::string_view kStickyScopeBoard = "board";
inline constexpr std::string_view kStickyScopeGlobal = "global";

// Settings, read each call: sticky_max and sticky_global_max (0 = no limit, kept within
// 0..9999) and sticky_default_hours (168 when not a positive integer).
int64_t stickyMaxBoard(App& app);
int64_t stickyMaxGlobal(App& app);
int64_t stickyDefaultHours(App& app);

// The console's rule for storing those settings: the trimmed text as an integer when it parses
// and is at least `minimum`, else `fallback`; then capped at `maximum`; as decimal text.
std::string clampStickySetting(std::string_view text, int64_t fallback, int64_t minimum,
                               int64_t maximum);

// Pinned live posts of board scope (or empty scope) in the board / of global scope on the
// site, leaving out `exclude_post_id` (0 = none). 0 when the count cannot be read.
int64_t countBoardStickies(App& app, int64_t board_id, int64_t exclude_post_id);
int64_t countGlobalStickies(App& app, int64_t exclude_post_id);

// Pins the live post: sticky 1, the scope and end, sticky_at now, sticky_by the acting
// account, sticky_sort 0. board_id is accepted for callers' symmetry and not used.
Error setPostSticky(App& app, int64_t post_id, int64_t board_id, int64_t acting_id,
                    std::string_view scope, int64_t until);
// Writes the six pin columns of the post back to 0 or empty, whatever its status.
Error clearPostSticky(App& app, int64_t post_id, int64_t acting_id);

// Clears every pin (any post status) whose end has passed; the number of posts cleared.
int64_t expireStickyPosts(App& app);
// Starts the background task: first run after 20 seconds, then every 60 seconds, until the
// handle is destroyed.
std::unique_ptr<BackgroundTask> StartStickyExpireWorker(App& app);

// The fields of a pin change, as sent.
struct StickyForm {
  std::string post_id;
  std::string action;  // "set" or "clear"; when empty, `on` "1" sets and "0" clears
  std::string on;
  std::string scope;  // "board" or "global"; empty = "board"
  std::string until;  // Unix seconds; "0" = no end
  std::string duration_hours;
};
StickyForm readStickyForm(const http::Request& req);

// The end of a pin: `until` when given, else now + `duration_hours`, else now + the default
// hours. A non-empty message is the refusal (the end is then 0).
struct StickyUntil {
  int64_t until = 0;
  std::string message;
};
StickyUntil parseStickyUntil(App& app, const StickyForm& form);
StickyUntil parseStickyUntil(App& app, const http::Request& req);

// The outcome of a pin change: status 0 with the answer data, or the error code; the message
// either way.
struct StickyResult {
  int status = 0;
  std::string message;
  Value data;
};
// Sets or clears the pin the form asks for, checking the post, scope, end and quotas, and
// writes the moderation log. `allow_global`: whether the caller may pin site-wide.
StickyResult applyStickyRequest(App& app, const StickyForm& form, int64_t acting_id,
                                bool allow_global);
StickyResult applyStickyRequest(App& app, const http::Request& req, int64_t acting_id,
                                bool allow_global);

// Rewrites each row's pin fields by the pin rule (sticky, sticky_scope, sticky_effective,
// sticky_badge, sticky_until), adds excerpt, cover_url (when there is one) and image_count,
// the author's display name and the tag list.
void decorateStickyRows(Rows& rows);
// The same but the tag list, for a caller that has read the rows' tags already.
void decorateStickyRowsUntagged(Rows& rows);

// "永久", "已到期", "N 天后到期" or "N 小时内到期".
std::string formatStickyUntil(int64_t until);

// Decorated listings; a failed query gives an empty list.
Rows listGlobalStickyPosts(App& app);                   // the home page's site-wide pins
// The site-wide pins undecorated, for a caller that keeps them a while: at most `limit`
// (globalStickyListLimit), in pin order, pins that end from now on included.
int64_t globalStickyListLimit(App& app);
Result<Rows> readGlobalStickyRows(Database& db, int64_t limit);
Rows listBoardStickyPosts(App& app, int64_t board_id);  // site-wide pins first, then board pins
// Pins in the boards the member moderates, each with `sticky_until_label`.
Rows listModStickyPosts(App& app, int64_t user_id);

// board_used, board_max, global_used, global_max, default_hours.
Value stickyQuotaInfo(App& app, int64_t board_id);

// POST /api/v1/mod/sticky, after the member session and CSRF checks of the moderators' router.
void apiModSticky(App& app, http::Request& req, http::Response& res, const Session& member);
// GET or HEAD /api/v1/mod/stickies: the member's moderated pins (checks the session itself).
void apiModStickies(App& app, http::Request& req, http::Response& res);

// Console handlers, reached after the console router's administrator session, CSRF check and
// audit entry (the list by GET or HEAD comes before the CSRF check).
void apiAdminSticky(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminStickyBatch(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminStickies(App& app, http::Request& req, http::Response& res);

}  // namespace nb
