#pragma once
// Pieces the browsing pages share: slugs from paths, the plain 404, the viewer's session, the
// endless-list settings, the side panel and the (empty) ad map.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "site/feeds/feeds.h"

namespace nb::detail {

inline constexpr int64_t kFeedPageSize = 20;
inline constexpr int64_t kRecentWindowSeconds = 1209600;  // 14 days

// The path after `prefix` with every leading and trailing "/" removed.
std::string slugAfterPrefix(std::string_view path, std::string_view prefix);

// Status 404 with the plain text "404 page not found".
void answerPlainNotFound(http::Response& res);

// The member session of the request, or null.
SessionPtr viewerSession(App& app, const http::Request& req);

// The first `sort` query value, "hot" when empty.
std::string requestedSort(const http::Request& req);


// True when `sql` with `args` finds a row; false on failure.
bool rowExists(const std::string& sql, const Args& args);

// A listing of Rows as a JSON array.
Value rowsValue(Rows rows);

}  // namespace nb::detail
