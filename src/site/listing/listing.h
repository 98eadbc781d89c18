#pragma once
// The one query every public post list is built from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/http/request.h"

namespace nb {

// One page of live posts (status 1 on an enabled board) with author and board columns, each row
// decorated with excerpt, cover_url, image_count, sticky, author_name, profile_slug and tags.
// sort: "new", "top", anything else hot. extra_where starts with " AND " when not empty; its
// "?" placeholders take extra_args in order. Never fails: a failed query gives no rows.
Rows listPostsPaged(App& app, std::string_view sort, bool sticky_first, int64_t limit,
                    int64_t offset, std::string_view extra_where, const Rows& extra_args);

// The same for the site-wide feeds, read through the site-wide index for the sort, so that the
// optimizer weighs no other index on every execution. extra_where names no board of the post
// (the board's index would serve it better); a condition on the board's row, such as its
// category, is checked along the walk, as the optimizer would choose to anyway.
Rows listSitePostsPaged(App& app, std::string_view sort, int64_t limit, int64_t offset,
                        std::string_view extra_where, const Rows& extra_args);

// One page of a board's live posts, sorted as listPostsPaged sorts, read through the board's
// own index for the sort.
Rows listBoardPostsPaged(App& app, std::string_view sort, int64_t board_id, int64_t limit,
                         int64_t offset, std::string_view extra_where, const Rows& extra_args);

// One page of a tag's live posts, sorted as listPostsPaged sorts, read through the tag's own
// copies of the posts' sort keys.
Rows listTagPostsPaged(App& app, std::string_view sort, int64_t limit, int64_t offset,
                       int64_t tag_id);

// Drops the rows whose `column` names an author the signed-in member has blocked.
Rows filterBlockedMaps(App& app, const http::Request& req, Rows rows, std::string_view column);

}  // namespace nb
