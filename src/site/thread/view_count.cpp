#include "site/thread/view_count.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/db/database.h"
#include "core/db/outage_exempt.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "fmt/format.h"
#include "platform/base/log.h"

namespace nb {
namespace {

// nullopt when the post is unknown or not live.
std::optional<int64_t> storedViewCount(Database& db, int64_t post_id) {
  auto count =
      db.GetOnePrepared("SELECT view_count FROM nb_posts WHERE id=? AND status=1", {post_id});
  if (!count || count->is_null()) return std::nullopt;
  return AsInt64(*count);
}

bool cookieSaysRecent(const http::Request& req, const std::string& name, int64_t now_sec) {
  std::optional<std::string> value = req.cookie(name);
  if (!value) return false;
  std::optional<int64_t> seen = parseDecimalInt64(*value);
  // A time in the future also counts as recent.
  return seen && *seen > 0 && now_sec - *seen < kPostViewWindowSeconds;
}

// One statement decides and records the view: a new row, or a row whose last counted view is
// at least the window old, takes the new time (1 or 2 rows affected); a recent row is left as
// it is (0 rows). Simultaneous views of one viewer therefore count once.
Result<bool> claimView(Database& db, int64_t post_id, const std::string& viewer_key,
                       int64_t now_sec) {
  auto affected = db.UpdatePrepared(
      "INSERT INTO nb_post_view_dedup (post_id, viewer_key, last_view_at) VALUES (?, ?, ?) "
      "ON DUPLICATE KEY UPDATE last_view_at = IF(last_view_at <= ?, ?, last_view_at)",
      {post_id, viewer_key, now_sec, now_sec - kPostViewWindowSeconds, now_sec});
  if (!affected) return affected.error();
  return *affected > 0;
}

// How long a view count waits for the post's row: a writer holding it longer costs that
// view, never the page.
constexpr int kViewCountLockWaitSeconds = 1;

// One log line per interval; the views lost in between are counted in the next line.
void noteUncountedView(int64_t post_id, const Error& error) {
  static std::mutex mu;
  static std::optional<std::chrono::steady_clock::time_point> last_logged;
  static uint64_t unreported = 0;
  const auto at = std::chrono::steady_clock::now();
  uint64_t earlier = 0;
  {
    std::lock_guard lock(mu);
    if (last_logged && at - *last_logged < std::chrono::seconds(10)) {
      ++unreported;
      return;
    }
    last_logged = at;
    earlier = std::exchange(unreported, 0);
  }
  logf("thread view of post {} not counted ({} more since the last report): {}", post_id, earlier,
       error.message());
}

Error claimAndCountInTx(Database& db, int64_t post_id, const std::string& viewer_key,
                        int64_t now_sec, bool& counted) {
  Result<bool> claimed = claimView(db, post_id, viewer_key, now_sec);
  if (!claimed) return claimed.error();
  if (!*claimed) return {};
  Error raised =
      db.ExecSQL("UPDATE nb_posts SET view_count=view_count+1 WHERE id=? AND status=1", {post_id});
  counted = !raised;
  return raised;
}

// The viewer's claim and the post's count change together: a claim whose count failed would
// keep the viewer from being counted for the whole window. The count is a side effect of the
// page: it waits only briefly for a locked row, and its failure is logged, never the page's.
Result<bool> claimAndCountView(Database& db, int64_t post_id, const std::string& viewer_key,
                               int64_t now_sec) {
  OutageExemptScope side_write;
  bool counted = false;
  Error failed = db.WithTx([&](Tx&) -> Error {
    // The pooled session's own limit is put back, not the server's default: the pool keeps it
    // under the client's read time-out.
    if (Error error = db.ExecSQL(fmt::format(
            "SET @nb_session_lock_wait=@@SESSION.innodb_lock_wait_timeout, "
            "SESSION innodb_lock_wait_timeout={}",
            kViewCountLockWaitSeconds))) {
      return error;
    }
    Error outcome = claimAndCountInTx(db, post_id, viewer_key, now_sec, counted);
    Error restored = db.ExecSQL("SET SESSION innodb_lock_wait_timeout=@nb_session_lock_wait");
    return outcome ? outcome : restored;
  });
  if (failed) {
    noteUncountedView(post_id, failed);
    return failed;
  }
  return counted;
}

int64_t countedViews(Database& db, int64_t post_id, int64_t shown) {
  auto count = db.GetOnePrepared("SELECT view_count FROM nb_posts WHERE id=?", {post_id});
  if (count && !count->is_null()) return AsInt64(*count);
  return shown + 1;
}

}  // namespace

std::optional<int64_t> parseDecimalInt64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string postViewerKey(App& app, const http::Request& req, int64_t user_id) {
  if (user_id > 0) return fmt::format("u:{}", user_id);
  const std::string client = trim(clientKey(app, req));
  if (client.empty() || client == "unknown") return "";
  return "i:" + client.substr(0, kViewerKeyClientBytes);
}

void setPostViewCookie(App&, http::Response& res, const std::string& name, int64_t unix_sec) {
  http::Cookie cookie;
  cookie.name = name;
  cookie.value = std::to_string(unix_sec);
  cookie.path = "/";
  cookie.max_age = kPostViewWindowSeconds;
  cookie.http_only = true;
  cookie.same_site = "Lax";
  res.setCookie(cookie);
}

int64_t recordPostView(App& app, http::Response& res, const http::Request& req, int64_t post_id,
                       int64_t author_id) {
  std::shared_ptr<Database> db = DB();
  if (!db || post_id <= 0) return 0;
  const std::optional<int64_t> live_count = storedViewCount(*db, post_id);
  // Nothing is counted for a post that is not live, so no de-duplication row is left for it.
  if (!live_count) return 0;
  return recordPostView(app, res, req, post_id, author_id, *live_count);
}

int64_t recordPostView(App& app, http::Response& res, const http::Request& req, int64_t post_id,
                       int64_t author_id, int64_t live_count) {
  std::shared_ptr<Database> db = DB();
  if (!db || post_id <= 0) return 0;
  const int64_t shown = live_count;

  SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser);
  const int64_t user_id = member ? member->UserID : 0;
  if (user_id > 0 && user_id == author_id) return shown;

  const std::string viewer_key = postViewerKey(app, req, user_id);
  if (viewer_key.empty()) return shown;

  const int64_t now_sec = now();
  const std::string cookie_name = fmt::format("nb_pv_{}", post_id);
  if (cookieSaysRecent(req, cookie_name, now_sec)) return shown;

  const std::string client = trim(clientKey(app, req));
  if (!client.empty() && !app.Limit.Allow(rate::kPostView.key(client), rate::kPostView.limit,
                                          rate::kPostView.window)) {
    return shown;
  }

  const Result<bool> counted = claimAndCountView(*db, post_id, viewer_key, now_sec);
  setPostViewCookie(app, res, cookie_name, now_sec);
  // A failed claim or count counts nothing (both rolled back); the page still shows.
  if (!counted || !*counted) return shown;
  return countedViews(*db, post_id, shown);
}

}  // namespace nb
