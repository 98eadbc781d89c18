#pragma once
// The feed-pool inspector: the live posts in hot-feed order with the breakdown of their scores,
// what-if and recompute, the operator boost, and the site-fit report of the last 7 or 30 days.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

struct FeedPoolQuery {
  std::string pool = "popular";  // "popular" or "board"
  int64_t board_id = 0;
  std::string q;  // trimmed, at most 40 characters
  int64_t page = 1;
  int64_t page_size = 50;
};

// From the query string of the URL.
FeedPoolQuery parseFeedPoolQuery(const http::Request& req);

struct FeedPoolPage {
  Rows items;         // decorated pool rows
  int64_t total = 0;  // posts in the pool
  int64_t page = 1;   // the page shown (lowered to the last page)
  std::string message;  // "数据库未就绪" or "请选择板块"; empty on success
};
FeedPoolPage loadFeedPoolItems(const FeedPoolQuery& query);

// One listed post with its score breakdown, boost and quality signals; `now` in Unix seconds.
Value decorateFeedPoolRow(const Row& row, int64_t rank, int64_t unique_commenters, int64_t now);

// x rounded to `decimals` places, halves away from zero.
double roundHalfAway(double x, int decimals);

// GET /admin/feed-pool (tab "pool" or "fit"); `data` holds the chrome.
void pageAdminFeedPool(App& app, http::Request& req, http::Response& res, Value& data);

// /api/v1/admin/feed-pool[/recompute|/whatif|/boost|/fit], after the console router's session,
// CSRF and audit steps.
void apiAdminFeedPoolList(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminFeedPoolRecompute(App& app, http::Request& req, http::Response& res,
                               const Session& admin);
void apiAdminFeedPoolWhatIf(App& app, http::Request& req, http::Response& res,
                            const Session& admin);
void apiAdminFeedPoolBoost(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminFeedPoolFit(App& app, http::Request& req, http::Response& res, const Session& admin);

}  // namespace nb
