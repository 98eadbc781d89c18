#include "site/thread/view_count.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/db/database.h"
#include "core/db/short_lock_waits.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "fmt/format.h"
#include "platform/base/background_task.h"
#include "platform/base/log.h"
#include "site/thread/pending_views.h"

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
// it is (0 rows). Views of one viewer therefore count once, however they were batched.
Result<bool> claimView(Database& db, int64_t post_id, const PendingView& view) {
  auto affected = db.UpdatePrepared(
      "INSERT INTO nb_post_view_dedup (post_id, viewer_key, last_view_at) VALUES (?, ?, ?) "
      "ON DUPLICATE KEY UPDATE last_view_at = IF(last_view_at <= ?, ?, last_view_at)",
      {post_id, view.viewer_key, view.at, view.at - kPostViewWindowSeconds, view.at});
  if (!affected) return affected.error();
  return *affected > 0;
}

// Views wait at most a few seconds in memory; beyond these bounds they are dropped, not kept
// for ever while the database holds the writer up.
constexpr size_t kMaxPendingViews = 100'000;
constexpr size_t kMaxRememberedViewers = 200'000;
// Views of one post written in one transaction.
constexpr size_t kViewsPerBatch = 500;
// How long the writer waits for a lock (a row, a table, a backup's read lock) before it leaves
// the post for the next pass: the other posts' views are not held up behind it for long.
constexpr int kWriterLockWaitSeconds = 1;
constexpr int64_t kForgetEverySeconds = 60;

PendingViews& pendingViews() {
  static PendingViews views(kMaxPendingViews, kMaxRememberedViewers, kPostViewWindowSeconds);
  return views;
}

// One log line per interval; what happened in between is counted in the next line.
class IntervalLog {
 public:
  void note(uint64_t events, const std::string& what) {
    const auto at = std::chrono::steady_clock::now();
    uint64_t earlier = 0;
    {
      std::lock_guard lock(mu_);
      if (last_logged_ && at - *last_logged_ < std::chrono::seconds(10)) {
        unreported_ += events;
        return;
      }
      last_logged_ = at;
      earlier = std::exchange(unreported_, 0);
    }
    logf("{} ({} more since the last report)", what, earlier);
  }

 private:
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> last_logged_;
  uint64_t unreported_ = 0;
};

void noteDroppedViews(uint64_t dropped) {
  static IntervalLog log;
  if (dropped == 0) return;
  log.note(dropped, fmt::format("thread views: {} not counted, too many wait to be written",
                                dropped));
}

void noteUnwrittenViews(const PostViewBatch& batch, const Error& error) {
  static IntervalLog log;
  log.note(1, fmt::format("thread views of post {} wait to be written: {}", batch.post_id,
                          error.message()));
}

Error claimAndCount(Database& db, const PostViewBatch& batch, std::vector<bool>& counted) {
  counted.assign(batch.views.size(), false);
  // Nothing is counted for a post that is not live, so no de-duplication row is left for it.
  auto live = db.GetOnePrepared("SELECT id FROM nb_posts WHERE id=? AND status=1",
                                {batch.post_id});
  if (!live) return live.error();
  if (live->is_null()) return {};
  int64_t claimed = 0;
  for (size_t i = 0; i < batch.views.size(); ++i) {
    Result<bool> claim = claimView(db, batch.post_id, batch.views[i]);
    if (!claim) return claim.error();
    counted[i] = *claim;
    claimed += *claim ? 1 : 0;
  }
  if (claimed == 0) return {};
  return db.ExecSQL("UPDATE nb_posts SET view_count=view_count+? WHERE id=? AND status=1",
                    {claimed, batch.post_id});
}

// The viewers' claims and the post's count change together: a claim whose count failed would
// keep the viewer from being counted for the whole window.
Error writeBatch(Database& db, const PostViewBatch& batch, std::vector<bool>& counted) {
  return WithTxWaitingAtMost(db, kWriterLockWaitSeconds,
                             [&] { return claimAndCount(db, batch, counted); });
}

}  // namespace

bool flushPostViews() {
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  PendingViews& views = pendingViews();
  noteDroppedViews(views.takeDropped());
  // One pass: the posts waiting now, each once (a post of many views in several batches).
  for (size_t posts = views.postsWaiting(); posts > 0; --posts) {
    std::optional<PostViewBatch> batch = views.takeNext(db, kViewsPerBatch);
    if (!batch) break;
    std::vector<bool> counted;
    if (Error failed = writeBatch(*db, *batch, counted)) {
      // The database holds the writer up: the views wait for the next pass.
      noteUnwrittenViews(*batch, failed);
      views.putBack(std::move(*batch));
      return false;
    }
    views.written(*batch, counted);
  }
  return true;
}

std::unique_ptr<BackgroundTask> StartPostViewWriter() {
  return std::make_unique<BackgroundTask>([](const TaskSleep& sleep) {
    int64_t since_forget = 0;
    while (sleep(1)) {
      flushPostViews();
      if (++since_forget >= kForgetEverySeconds) {
        pendingViews().forgetExpired(now());
        since_forget = 0;
      }
    }
    // An orderly stop writes what is waiting.
    flushPostViews();
  });
}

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

  const PendingViews::Added added = pendingViews().add(db, post_id, viewer_key, now_sec);
  setPostViewCookie(app, res, cookie_name, now_sec);
  // The page shows its own view at once; the writer decides and stores it moments later.
  return added == PendingViews::Added::kQueued ? shown + 1 : shown;
}

}  // namespace nb
