#pragma once
// View counting of threads: a viewer counts at most once per post every 30 minutes (cookie
// "nb_pv_<id>", then the table nb_post_view_dedup), the author never counts, and one client
// address adds at most 120 counting attempts an hour.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

inline constexpr int64_t kPostViewWindowSeconds = 1800;
inline constexpr size_t kViewerKeyClientBytes = 45;

// Counts the view when it is new and returns the count to show. May set the view cookie, so it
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

// A whole base-10 integer ("+" or "-" allowed), or nullopt.
std::optional<int64_t> parseDecimalInt64(std::string_view text);

}  // namespace nb
