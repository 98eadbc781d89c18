// The JSON side of the feed-pool inspector: the pool as JSON, recompute, what-if, the operator
// boost and the site-fit report.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "admin/console/console_detail.h"
#include "admin/console/feed_pool.h"
#include "admin/console/pager.h"
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/insights/site_fit_cache.h"
#include "posts/scores/hours_since.h"
#include "posts/scores/scores.h"
#include "posts/tags/tags.h"
#include "posts/write/post_write.h"

namespace nb {
namespace {

using console::answerErr;
using console::tr;

// Answers the feed-pool requests in JSON. The list handler hands its parameters to
// loadFeedPoolItems and the fit handler asks getSiteFit, while recompute, what-if and boost first
// go through requirePost, which loads the post or writes the error answer itself. What-if only
// calculates. A boost is gathered in a BoostWrite, with its scores already computed, and
// storeBoost writes it together with its moderation log entry. The post row is read before the
// transaction starts, so the scores rest on that earlier reading.
constexpr double kBoostLimit = 5.0;
constexpr int64_t kMaxBoostDays = 365;
constexpr size_t kMaxNoteChars = 255;
// Equal to the limit parseFeedPoolQuery applies to the URL; if the two differed, the same search
// would be cut differently for GET and POST.
constexpr size_t kMaxQueryChars = 40;
// A what-if age beyond a century says nothing more about ranking; the cap also keeps the age
// in minutes within integer range.
constexpr double kMaxWhatIfHours = 1'000'000;

// A decimal integer with an optional sign; nothing when the text is not one or overflows.
std::optional<int64_t> parseInteger(std::string_view text) {
  // from_chars takes a minus sign but no plus, so one leading plus is dropped: "+5" gives 5. In
  // "+-5" the plus stays and the parse fails.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The end check refuses trailing characters, so "12abc" gives nothing rather than 12.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A decimal number (exponents, "inf" and "nan" included: the caller judges finiteness).
std::optional<double> parseNumber(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too large for a double, such as "1e999", is reported as out of range and gives
  // nothing, whereas a literal "inf" passes through as infinity.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// List and fit take their parameters from the URL or from a form; the handlers that act on a
// single post accept POST only.
bool allowsRead(const http::Request& req) { return req.method == "GET" || req.method == "POST"; }

// Both a missing row and a failed query return nothing. Only the failure sets *failed, and nothing
// here resets it, so the caller must start it at false.
std::optional<Row> readPost(Database& db, int64_t post_id, bool* failed) {
  auto row = db.GetRowPrepared(
      "SELECT id, title, body, post_type, score, quality, hot_score, created_at, admin_boost, "
      "boost_until, boost_note FROM nb_posts WHERE id = ? LIMIT 1",
      {post_id});
  if (!row) {
    logf("[feed-pool] read post {}: {}", post_id, row.error().message());
    *failed = true;
    return std::nullopt;
  }
  return *row;
}

// The post named by the form's post_id, or nothing after answering.
std::optional<Row> requirePost(const http::Request& req, http::Response& res,
                               std::shared_ptr<Database>& db) {
  // On every path that returns nothing the answer is already written, so the caller must return
  // without touching the response again.
  const std::optional<int64_t> post_id = formID(req, "post_id");
  if (!post_id) {
    jsonErr(res, 3001, tr(req, "api.t060"));
    return std::nullopt;
  }
  // Handed back through the parameter so that the handler goes on with the same database handle
  // the post was read from.
  db = DB();
  if (!db) {
    answerErr(res, req, 500, "api.server_error");
    return std::nullopt;
  }
  bool failed = false;
  std::optional<Row> post = readPost(*db, *post_id, &failed);
  if (failed) {
    answerErr(res, req, 500, "api.server_error");
    return std::nullopt;
  }
  if (!post) jsonErr(res, 3002, tr(req, "api.t061"));
  return post;
}

// A boost_until of 0 or less means no expiry. Otherwise the boost stops counting at that very
// second: with boost_until 1000 it applies at 999 and is 0 at 1000.
double effectiveBoost(double boost, int64_t boost_until, int64_t now_sec) {
  if (boost_until >= 1 && now_sec >= boost_until) return 0;
  return std::clamp(boost, -kBoostLimit, kBoostLimit);
}

// The pool query of the URL, with a POST's form values laid over it.
FeedPoolQuery listQuery(const http::Request& req) {
  FeedPoolQuery query = parseFeedPoolQuery(req);
  if (req.method != "POST") return query;
  if (const std::string pool = req.FormValue("pool"); !pool.empty()) {
    query.pool = pool == "board" ? "board" : "popular";
  }
  if (const std::string board = trim(req.FormValue("board_id")); !board.empty()) {
    // Text that is not a valid id becomes 0 instead of leaving the URL's board in place; with the
    // "board" pool the loader then asks for a board.
    query.board_id = parseID(board).value_or(0);
  }
  const std::string q = trim(req.FormValue("q"));
  // The other fields keep the URL's value when the form's is empty, but the search text is always
  // replaced, so an empty form value clears the search.
  query.q = isValidUtf8(q) ? utf8Truncate(q, kMaxQueryChars) : std::string();
  if (const std::string page = trim(req.FormValue("page")); !page.empty()) {
    query.page = parseID(page, kMaxBigID).value_or(1);
  }
  if (const std::string size = trim(req.FormValue("page_size")); !size.empty()) {
    query.page_size = parseAdminPageSize(size, 50);
  }
  return query;
}

// The defaults describe a cleared boost: no points, no expiry and an empty note. Only the scores
// must still be filled in before storeBoost.
struct BoostWrite {
  double boost = 0;
  int64_t until = 0;
  std::string note;
  QualityHot scores;
};

// Returns false, after logging, when the update or the log entry fails. Both run in one
// transaction so that a boost is not kept without its record.
bool storeBoost(Database& db, int64_t post_id, int64_t admin_id, const BoostWrite& w,
                const std::string& log_note) {
  const int64_t at = now();
  Error err = db.WithTx([&](Tx& tx) -> Error {
    auto updated = tx.UpdatePrepared(
        "UPDATE nb_posts SET admin_boost = ?, boost_until = ?, boost_note = ?, boost_by = ?, "
        "boost_at = ?, quality = ?, hot_score = ?, updated_at = ? WHERE id = ?",
        {w.boost, w.until, w.note, admin_id, at, w.scores.Quality, w.scores.Hot, at, post_id});
    if (!updated) return updated.error();
    return modLogTx(tx, admin_id, "post_boost", "post", post_id, log_note);
  });
  if (err) {
    logf("[feed-pool] boost post {}: {}", post_id, err.message());
    return false;
  }
  // Runs only once the transaction has succeeded, since the post's scores have changed by then;
  // its outcome does not affect the answer.
  refreshPostTagKeys(db, post_id);
  return true;
}

}  // namespace

void apiAdminFeedPoolList(App&, http::Request& req, http::Response& res, const Session&) {
  if (!allowsRead(req)) return answerErr(res, req, 405, "api.t055");
  if (!checkTextFields(req, res, {"q", "pool"})) return;
  const FeedPoolQuery query = listQuery(req);
  FeedPoolPage page = loadFeedPoolItems(query);
  if (!page.message.empty()) return jsonErr(res, 3001, page.message);
  Value items(std::move(page.items));
  // Keeps "items" an array for the client when the row list converts to null.
  if (items.is_null()) items = Value::array();
  jsonOK(res,
         Value{{"pool", query.pool},
               {"page", query.page},
               {"page_size", query.page_size},
               {"total", page.total},
               {"items", std::move(items)}});
}

void apiAdminFeedPoolRecompute(App& app, http::Request& req, http::Response& res,
                               const Session&) {
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  std::shared_ptr<Database> db;
  std::optional<Row> post = requirePost(req, res, db);
  if (!post) return;
  const int64_t post_id = AsInt64(Col(*post, "id"));
  refreshHot(app, post_id);
  // The scores are read back from the table, so the answer shows what is stored after the refresh.
  // A post that vanished in between gives no row and a server error.
  auto row = db->GetRowPrepared("SELECT quality, hot_score FROM nb_posts WHERE id = ?", {post_id});
  if (!row || !row->has_value()) return answerErr(res, req, 500, "api.server_error");
  jsonOK(res,
         Value{{"post_id", post_id},
               {"quality", AsFloat(Col(**row, "quality"))},
               {"hot_score", AsFloat(Col(**row, "hot_score"))}},
         "已重算");
}

void apiAdminFeedPoolWhatIf(App&, http::Request& req, http::Response& res, const Session&) {
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  std::shared_ptr<Database> db;
  std::optional<Row> post = requirePost(req, res, db);
  if (!post) return;
  // One instant serves both the post's age and the expiry of its boost, so the two cannot disagree
  // within one answer.
  const int64_t at = now();

  int64_t score = AsInt64(Col(*post, "score"));
  if (const std::string text = trim(req.FormValue("score")); !text.empty()) {
    // An empty field keeps the stored score, but text that is not an integer counts as 0.
    score = parseInteger(text).value_or(0);
  }
  double hours = hoursSince(AsInt64(Col(*post, "created_at")),
                            std::chrono::system_clock::from_time_t(at));
  if (const std::string text = trim(req.FormValue("hours_age")); !text.empty()) {
    if (std::optional<double> given = parseNumber(text)) {
      // Finiteness is tested before the sign, so "-inf" is an error, while a finite negative age
      // or unreadable text leaves the post's real age in place.
      if (!std::isfinite(*given) || *given > kMaxWhatIfHours) {
        return jsonErrField(res, 3001, tr(req, "admin_feed_pool.bad_hours"), "hours_age");
      }
      if (*given >= 0) hours = *given;
    }
  }
  double quality = AsFloat(Col(*post, "quality"));
  std::string source = "stored";
  if (req.FormValue("recompute_quality") == "1") {
    // Comes after the age is settled, so the recomputed quality sees the what-if age, in whole
    // minutes: 1.99 hours is 119.4 minutes and is passed as 119.
    const auto commenters = uniqueCommentersMap({AsInt64(Col(*post, "id"))});
    const auto found = commenters.find(AsInt64(Col(*post, "id")));
    quality = ComputeQuality(AsString(Col(*post, "title")), AsString(Col(*post, "body")),
                             AsString(Col(*post, "post_type")),
                             found == commenters.end() ? 0 : found->second,
                             static_cast<int64_t>(std::trunc(hours * 60)));
    source = "recomputed";
  }
  double boost = AsFloat(Col(*post, "admin_boost"));
  if (const std::string text = trim(req.FormValue("admin_boost")); !text.empty()) {
    if (std::optional<double> given = parseNumber(text)) {
      // Only finiteness is checked here; the limit is applied later by effectiveBoost, which turns
      // a given 9 into 5 while the stored boost has not expired.
      if (!std::isfinite(*given)) return jsonErrField(res, 3001, tr(req, "api.s412"), "admin_boost");
      boost = *given;
    }
  }
  // The hot score here leaves the boost out. feed_score adds it: a hot score of 3.2 with an
  // effective boost of 1.5 gives 4.7.
  const HotParts parts = ComputeHotParts(score, quality, hours);
  const double effective = effectiveBoost(boost, AsInt64(Col(*post, "boost_until")), at);
  jsonOK(res, Value{{"post_id", AsInt64(Col(*post, "id"))},
                    {"score", score},
                    {"hours_age", hours},
                    {"quality", quality},
                    {"quality_source", source},
                    {"hot_score", parts.HotScore},
                    {"feed_score", parts.HotScore + effective},
                    {"admin_boost", effective},
                    {"part_log", parts.ScorePart},
                    {"part_q", parts.QualityPart},
                    {"part_decay", parts.AgePenalty}});
}

void apiAdminFeedPoolBoost(App& app, http::Request& req, http::Response& res,
                           const Session& admin) {
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  // The operator's id is stored as boost_by and in the moderation log, so a session without a user
  // id is turned away before anything is read.
  if (admin.UserID < 1) return jsonErr(res, 1001, tr(req, "api.t062"));
  if (!checkTextFields(req, res, {"op", "boost_note"})) return;
  std::shared_ptr<Database> db;
  std::optional<Row> post = requirePost(req, res, db);
  if (!post) return;
  const int64_t post_id = AsInt64(Col(*post, "id"));
  // Kept from before the write because the log entry records the old value next to the new one.
  const double old_boost = AsFloat(Col(*post, "admin_boost"));

  if (trim(req.FormValue("op")) == "clear") {
    // Clearing needs neither a value nor a note, so it is handled before those checks. The default
    // BoostWrite empties the boost columns, while boost_by and boost_at still record who cleared
    // it and when.
    BoostWrite w;
    w.scores = computePostQualityHot(app, *post, 0, 0);
    if (!storeBoost(*db, post_id, admin.UserID, w, fmt::format("clear old={:.3f}", old_boost))) {
      return answerErr(res, req, 500, "ui.s041");
    }
    return jsonOK(res, Value{{"post_id", post_id}, {"admin_boost", 0}, {"hot_score", w.scores.Hot}},
                  tr(req, "api.t212"));
  }

  const std::optional<double> given = parseNumber(trim(req.FormValue("admin_boost")));
  if (!given || !std::isfinite(*given)) return jsonErr(res, 3001, tr(req, "api.s412"));
  BoostWrite w;
  w.boost = std::clamp(*given, -kBoostLimit, kBoostLimit);
  // Missing, unreadable or negative days become 0, which means no expiry, and anything above 365
  // becomes 365.
  const int64_t days =
      std::clamp<int64_t>(parseInteger(trim(req.FormValue("boost_days"))).value_or(0), 0,
                          kMaxBoostDays);
  // Counted in blocks of 86400 seconds from now, not in calendar days: 3 days gives now + 259200.
  w.until = days == 0 ? 0 : now() + days * 86400;
  w.note = utf8Truncate(trimSpace(req.FormValue("boost_note")), kMaxNoteChars);
  // Tested after trimming, so a note made up of spaces is refused too.
  if (w.note.empty()) return jsonErr(res, 3001, tr(req, "api.t063"));
  // Computed from the clamped boost and the final expiry, so that the hot_score stored agrees with
  // the columns stored beside it. The expiry comes before the boost in the arguments.
  w.scores = computePostQualityHot(app, *post, w.until, w.boost);
  const std::string log_note =
      fmt::format("old={:.3f} new={:.3f} days={} {}", old_boost, w.boost, days, w.note);
  if (!storeBoost(*db, post_id, admin.UserID, w, log_note)) {
    return answerErr(res, req, 500, "ui.s041");
  }
  jsonOK(res,
         Value{{"post_id", post_id},
               {"admin_boost", w.boost},
               {"boost_until", w.until},
               {"hot_score", w.scores.Hot}},
         "已保存加权");
}

void apiAdminFeedPoolFit(App& app, http::Request& req, http::Response& res, const Session&) {
  if (!allowsRead(req)) return answerErr(res, req, 405, "api.t055");
  std::string days = req.queryValue("days");
  if (req.method == "POST") {
    // A non-empty form value wins over the URL. Only the exact text "30" selects 30 days, so "14"
    // gives the 7-day report.
    if (std::string form = req.FormValue("days"); !form.empty()) days = form;
  }
  jsonOK(res, toJSON(getSiteFit(app, days == "30" ? 30 : 7)));
}

}  // namespace nb
