// The feed pool: live posts on live boards in the order of the hot feed, one page at a time,
// each with the parts of its hot score, its boost and its quality signals.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "admin/console/feed_pool.h"
#include "admin/console/pager.h"
#include "core/app/json_answer.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/insights/site_fit_cache.h"
#include "posts/scores/hours_since.h"
#include "posts/scores/scores.h"

namespace nb {
namespace {

// Turns a FeedPoolQuery into one page of decorated posts. loadFeedPoolItems counts the matching
// posts, lowers the page number to the last page, fetches just the ids in hot order, and then has
// readRows load the full rows and put them back in that order. decorateFeedPoolRow recalculates
// the score parts of each row for the current time and sets them beside the stored score. The
// count and the id query share one Condition, so the total and the pages follow the same filter.
constexpr size_t kMaxQueryChars = 40;
// Must equal the limit used when a boost is stored, or the boost shown here would differ from the
// one counted in hot_score.
constexpr double kBoostLimit = 5.0;
// An effective boost no larger than this, in either direction, is treated as none and gets no
// label.
constexpr double kBoostShown = 0.0005;
constexpr double kStaleGap = 0.05;

// The args stand in the order of the question marks in sql; a clause appended later must add its
// values at the end.
struct Condition {
  std::string sql;
  Args args;
};

// Posts come first and are read along the hot-score index; boards are looked up by key.
Condition poolCondition(const FeedPoolQuery& query, const char* index) {
  // The index name is joined into the SQL text and cannot be bound, so it must come from fixed
  // names in the code, as in loadFeedPoolItems, never from the request.
  Condition c{std::string("FROM nb_posts p FORCE INDEX (") + index +
                  ") STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id "
                  "WHERE p.status = 1 AND b.status = 1",
              {}};
  if (query.pool == "board") {
    c.sql += " AND p.board_id = ?";
    c.args.push_back(query.board_id);
  }
  if (!query.q.empty()) {
    const std::string like = "%" + query.q + "%";
    // A numeric search matches the post id or the title: "123" finds post 123 and also titles
    // containing 123.
    if (auto id = parseID(query.q, kMaxBigID)) {
      c.sql += " AND (p.id = ? OR p.title LIKE ?)";
      c.args.insert(c.args.end(), {*id, like});
    } else {
      c.sql += " AND p.title LIKE ?";
      c.args.push_back(like);
    }
  }
  return c;
}

// For 3 it gives "?,?,?". For 0 it gives an empty text, and IN () is not valid SQL, which is why
// readRows returns early on an empty list.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// The listed rows in the order of `ids`; posts whose author row is missing are left out.
Rows readRows(Database& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  auto rows = db.GetAllPrepared(
      "SELECT p.id, p.title, p.slug, p.score, p.upvote_count, p.downvote_count, "
      "p.comment_count, p.quality, p.hot_score, p.admin_boost, p.boost_until, p.boost_note, "
      "p.created_at, p.updated_at, p.body, p.post_type, p.user_id, b.id AS board_id, "
      "b.name AS board_name, b.slug AS board_slug, u.username AS author_username "
      "FROM nb_posts p STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id "
      "STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id = p.user_id WHERE p.id IN (" +
          placeholders(ids.size()) + ")",
      Args(ids.begin(), ids.end()));
  if (!rows) {
    logf("[feed-pool] list: {}", rows.error().message());
    return {};
  }
  // IN does not promise any order, so the rows are indexed by id and then picked in the order of
  // ids.
  std::unordered_map<int64_t, Row> by_id;
  for (Row& row : *rows) by_id.emplace(AsInt64(Col(row, "id")), std::move(row));
  Rows ordered;
  for (int64_t id : ids) {
    // Each row is moved out of the map, so ids must not hold the same id twice.
    if (auto it = by_id.find(id); it != by_id.end()) ordered.push_back(std::move(it->second));
  }
  return ordered;
}

double effectiveBoost(double boost, int64_t boost_until, int64_t now_sec) {
  if (boost_until >= 1 && now_sec >= boost_until) return 0;
  return std::clamp(boost, -kBoostLimit, kBoostLimit);
}

std::string fixed(double x, int decimals) { return fmt::format("{:.{}f}", x, decimals); }

}  // namespace

// Scales, rounds to a whole number and scales back: 0.125 at 2 decimals becomes 12.5, then 13,
// then 0.13, and -0.125 gives -0.13.
double roundHalfAway(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

// Unusable values fall back to the defaults without an error: page 1, board 0, the "popular" pool,
// and no search when the text is not valid UTF-8.
FeedPoolQuery parseFeedPoolQuery(const http::Request& req) {
  FeedPoolQuery query;
  query.pool = req.queryValue("pool") == "board" ? "board" : "popular";
  if (auto board = parseID(trim(req.queryValue("board_id")))) query.board_id = *board;
  std::string q = trim(req.queryValue("q"));
  query.q = isValidUtf8(q) ? utf8Truncate(q, kMaxQueryChars) : std::string();
  if (auto page = parseID(trim(req.queryValue("page")), kMaxBigID)) query.page = *page;
  query.page_size = parseAdminPageSize(trim(req.queryValue("page_size")), 50);
  return query;
}

FeedPoolPage loadFeedPoolItems(const FeedPoolQuery& query) {
  FeedPoolPage out;
  out.page = std::max<int64_t>(query.page, 1);
  std::shared_ptr<Database> db = DB();
  if (!db) {
    out.message = "数据库未就绪";
    return out;
  }
  // A board pool without a board stops here, before any query, and the message tells the caller to
  // report it.
  if (query.pool == "board" && query.board_id < 1) {
    out.message = "请选择板块";
    return out;
  }
  const Condition c =
      poolCondition(query, query.pool == "board" ? "idx_board_hot" : "idx_status_hot");
  auto total = db->GetOnePrepared("SELECT COUNT(*) " + c.sql, c.args);
  if (!total) logf("[feed-pool] count: {}", total.error().message());
  // A failed count is logged and taken as 0, which leads to page 1 below.
  out.total = total ? AsInt64(*total) : 0;

  const int64_t page_size = query.page_size < 1 ? 50 : query.page_size;
  // Rounds up, with at least one page: 101 posts at 50 a page give 3 pages, and an empty pool
  // gives 1. A request for page 9 then shows page 3 with offset 100.
  const int64_t pages = std::max<int64_t>((out.total + page_size - 1) / page_size, 1);
  out.page = std::min(out.page, pages);
  const int64_t offset = (out.page - 1) * page_size;

  // The limit and offset follow the filter's values because their question marks come last in the
  // statement.
  Args args = c.args;
  args.push_back(page_size);
  args.push_back(offset);
  // The id breaks ties between equal hot scores, so that posts do not move between pages from one
  // query to the next. Bodies and the other wide columns are read only for the ids of this page.
  auto id_rows = db->GetAllPrepared(
      "SELECT p.id " + c.sql + " ORDER BY p.hot_score DESC, p.id DESC LIMIT ? OFFSET ?", args);
  if (!id_rows) {
    logf("[feed-pool] page: {}", id_rows.error().message());
    return out;
  }
  std::vector<int64_t> ids;
  for (const Row& row : *id_rows) ids.push_back(AsInt64(Col(row, "id")));
  const Rows rows = readRows(*db, ids);

  // Built from the rows actually read, which can be fewer than the ids, so that listed[i] and
  // rows[i] are the same post.
  std::vector<int64_t> listed;
  for (const Row& row : rows) listed.push_back(AsInt64(Col(row, "id")));
  const auto commenters = uniqueCommentersMap(listed);
  const int64_t at = now();
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto found = commenters.find(listed[i]);
    // Ranks run on across pages: with offset 100 the first row is number 101. A post absent from
    // the commenter map counts as having 0.
    out.items.push_back(decorateFeedPoolRow(rows[i], offset + static_cast<int64_t>(i) + 1,
                                            found == commenters.end() ? 0 : found->second, at));
  }
  return out;
}

// Where a field has a twin ending in "_s", the twin is the same figure as text with a fixed number
// of decimals. The parts come from the stored quality and the age at now_sec, so they move on
// while hot_score stays as it was last stored.
Value decorateFeedPoolRow(const Row& row, int64_t rank, int64_t unique_commenters,
                          int64_t now_sec) {
  const int64_t id = AsInt64(Col(row, "id"));
  const std::string slug = AsString(Col(row, "slug"));
  const std::string board_slug = AsString(Col(row, "board_slug"));
  const int64_t created_at = AsInt64(Col(row, "created_at"));
  const double hours = hoursSince(created_at, std::chrono::system_clock::from_time_t(now_sec));
  const double quality = AsFloat(Col(row, "quality"));
  const HotParts parts = ComputeHotParts(AsInt64(Col(row, "score")), quality, hours);
  const double stored_hot = AsFloat(Col(row, "hot_score"));
  const double boost = AsFloat(Col(row, "admin_boost"));
  const int64_t boost_until = AsInt64(Col(row, "boost_until"));
  const double effective = effectiveBoost(boost, boost_until, now_sec);
  const bool boost_on = std::fabs(effective) > kBoostShown;
  const std::string note = trim(AsString(Col(row, "boost_note")));
  std::string label;
  if (boost_on) {
    // One decimal with an explicit sign: 2 becomes "+2.0" and -1.5 stays "-1.5".
    label = fixed(effective, 1);
    if (label.front() != '-') label.insert(0, "+");
  }
  // Rounds up to started days: 1 second left shows 1 and 86401 seconds show 2. Without an expiry,
  // or after it, the result is 0.
  const int64_t days_left = now_sec < boost_until ? (boost_until - now_sec + 86399) / 86400 : 0;
  const auto age_minutes = static_cast<int64_t>(std::trunc(hours * 60));

  Value out = Value::object();
  out["id"] = id;
  out["title"] = AsString(Col(row, "title"));
  out["slug"] = slug;
  out["topic_url"] = TopicPath(id, slug);
  out["board_id"] = AsInt64(Col(row, "board_id"));
  out["board_name"] = AsString(Col(row, "board_name"));
  out["board_slug"] = board_slug;
  out["board_url"] = BoardPath(board_slug);
  out["author_username"] = AsString(Col(row, "author_username"));
  out["author_id"] = AsInt64(Col(row, "user_id"));
  out["score"] = AsInt64(Col(row, "score"));
  out["upvote_count"] = AsInt64(Col(row, "upvote_count"));
  out["downvote_count"] = AsInt64(Col(row, "downvote_count"));
  out["comment_count"] = AsInt64(Col(row, "comment_count"));
  out["quality"] = roundHalfAway(quality, 3);
  out["quality_s"] = fixed(quality, 2);
  out["age_hours"] = roundHalfAway(hours, 1);
  out["part_log"] = roundHalfAway(parts.ScorePart, 3);
  out["part_q"] = roundHalfAway(parts.QualityPart, 3);
  out["part_decay"] = roundHalfAway(parts.AgePenalty, 3);
  out["part_log_s"] = fixed(parts.ScorePart, 3);
  out["part_q_s"] = fixed(parts.QualityPart, 3);
  out["part_decay_s"] = fixed(parts.AgePenalty, 3);
  out["hot_score"] = stored_hot;
  out["hot_score_s"] = fixed(stored_hot, 3);
  out["hot_live"] = roundHalfAway(parts.HotScore, 3);
  // The stored score includes the boost, so the boost is added to the live score before comparing.
  // Live 3.20 plus boost 1.00 against a stored 4.26 differs by 0.06, which is over the 0.05 gap
  // and marks the row as stale.
  out["hot_stale"] = std::fabs(parts.HotScore + effective - stored_hot) > kStaleGap;
  // The boost as stored, even when it has expired; boost_effective below is the part that still
  // counts.
  out["admin_boost"] = roundHalfAway(boost, 3);
  out["boost_until"] = boost_until;
  out["boost_note"] = AsString(Col(row, "boost_note"));
  const std::string boost_word = answerWorded("运营加权");
  // If the wording comes back unchanged, the text is Chinese and takes the full-width colon; any
  // other wording takes a colon and a space.
  const std::string note_joint = boost_word == "运营加权" ? "：" : ": ";
  out["boost_title"] = boost_on && !note.empty() ? boost_word + note_joint + note : boost_word;
  out["boost_effective"] = roundHalfAway(effective, 3);
  out["boost_on"] = boost_on;
  out["boost_label"] = label;
  out["boost_days"] = days_left;
  out["rank"] = rank;
  out["updated_at"] = AsInt64(Col(row, "updated_at"));
  out["created_at"] = created_at;
  out["post_type"] = AsString(Col(row, "post_type"));
  out["signals"] = toJSON(InspectQualitySignals(AsString(Col(row, "title")),
                                                AsString(Col(row, "body")), unique_commenters,
                                                age_minutes));
  out["unique_commenters"] = unique_commenters;
  return out;
}

}  // namespace nb
