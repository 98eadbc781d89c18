#pragma once
// The feed pages (home, popular, latest, discover) and the JSON feed.
#include <cstdint>
#include <string_view>

#include "core/app/app.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

void pageHome(App& app, http::Request& req, http::Response& res);
void pagePopular(App& app, http::Request& req, http::Response& res);
void pageLatest(App& app, http::Request& req, http::Response& res);
void pageDiscover(App& app, http::Request& req, http::Response& res);
// /api/v1/feed
void apiFeed(App& app, http::Request& req, http::Response& res);

// Page data shared by every page with an endless post list (feeds, boards, categories, tags).
// FeedInfinite and FeedInfiniteJSON: the settings of the page script's endless list.
void attachFeedInfinite(Value& data, std::string_view scope, std::string_view sort,
                        int64_t row_count, const Value& extra);
// AsideBoards and AsideCats of the side panel (posts of the last 14 days). A signed-in member's
// view never shows counts from before his own last change of the live posts.
void attachFeedAside(App& app, const http::Request& req, Value& data);

}  // namespace nb
