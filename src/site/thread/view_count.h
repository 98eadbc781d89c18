#pragma once
// View counting of threads: a viewer counts at most once per post every 30 minutes (cookie
// "nb_pv_<id>", then the table nb_post_view_dedup), the author never counts, and one client
// address adds at most 120 counting attempts an hour.
//
// A view is kept in memory and written by a background writer about every second, never in its
// reader's request. A crash loses the views of the last second or two, and those held back
// while the database kept the writer waiting (a lock it could not get); an orderly stop writes
// them first, unless the database holds the writer up then too.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "platform/base/background_task.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

inline constexpr int64_t kPostViewWindowSeconds = 1800;
inline constexpr size_t kViewerKeyClientBytes = 45;

// Counts the view when it is new (it is written later) and returns the count to show. May set the view cookie, so it
// runs before anything else is written to the answer.
int64_t recordPostView(App& app, http::Response& res, const http::Request& req, int64_t post_id,
                       int64_t author_id);
// The same for a caller that has just read the live post: its view_count is the count shown
// when nothing is counted.
int64_t recordPostView(App& app, http::Response& res, const http::Request& req, int64_t post_id,
                       int64_t author_id, int64_t live_count);
// "u:<id>" for a member, "i:" and the first 45 bytes of the client key for a guest, or "" when
// the viewer cannot be identified.
std::string postViewerKey(App& app, const http::Request& req, int64_t user_id);
void setPostViewCookie(App& app, http::Response& res, const std::string& name, int64_t unix_sec);

// Writes the views waiting, post by post; false when the database held one up (it waits for
// the next pass, the posts after it too).
bool flushPostViews();
// The writer: a pass every second, and one more when it is stopped.
std::unique_ptr<BackgroundTask> StartPostViewWriter();

// A whole base-10 integer ("+" or "-" allowed), or nullopt.
std::optional<int64_t> parseDecimalInt64(std::string_view text);

}  // namespace nb
