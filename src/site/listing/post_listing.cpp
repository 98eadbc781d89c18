// The one query behind every public post list, and the keys each listed row is given.
#include <optional>
#include <string>
#include <unordered_map>

#include "accounts/names/names.h"
#include "posts/excerpts/excerpts.h"
#include "posts/tags/tags.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

constexpr size_t kExcerptChars = 110;
constexpr int64_t kMaxLimit = 50;
constexpr int64_t kDefaultLimit = 20;

// A page is read in one statement that walks an index of nb_posts starting with status (or
// board_id, status) in the sort's order until LIMIT is reached. STRAIGHT_JOIN keeps nb_posts the
// driving table, and reading boards and members by primary key keeps the optimizer from joining
// the few boards through a join buffer, which loses the index order and sorts every live post in
// a temporary table. The author and board joins stay inside so that a post without them is never
// counted. Rows skipped by OFFSET are not sent, so their columns are never computed.
//
// A list shows an excerpt and a cover image of each post, not its body. It reads the body's
// first kExcerptStartChars characters, which decide the excerpt of nearly every post, and its
// length in bytes; the whole body only when it may hold an image ("<img" in any case, or "!["),
// where the cover patterns can first match. Every other column of the post is read as it stands.
constexpr size_t kExcerptStartChars = 512;
// What any match of the cover patterns starts with, as the server's regular expression.
constexpr const char* kFirstImageMark = "(?i)<img|!\\[";

const std::string& pageColumns() {
  static const std::string columns =
      "p.id, p.board_id, p.user_id, p.post_type, p.title, p.slug, p.link_url, p.status, "
      "p.score, p.upvote_count, p.downvote_count, p.comment_count, p.quality, p.hot_score, "
      "p.sticky, p.created_at, p.updated_at, p.sticky_at, p.sticky_scope, p.sticky_until, "
      "p.sticky_by, p.sticky_sort, p.publish_at, p.edited_at, p.view_count, p.favorite_count, "
      "p.image_count, p.admin_boost, p.boost_until, p.boost_note, p.boost_by, p.boost_at, "
      "p.is_featured, p.featured_at, p.featured_by, p.featured_sort, p.trashed_by, "
      "LEFT(p.body, " +
      std::to_string(kExcerptStartChars) +
      ") AS body_start, "
      "LENGTH(p.body) AS body_bytes, "
      "IF(REGEXP_INSTR(p.body, ?) > 0, p.body, NULL) AS body_with_image, "
      "u.username, u.display_name, u.profile_slug, u.avatar AS author_avatar, "
      "b.slug AS board_slug, b.name AS board_name";
  return columns;
}

constexpr const char* kPageSelect =
    "SELECT {columns} FROM nb_posts p "
    "STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id=p.board_id "
    "STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id=p.user_id "
    "WHERE p.status=1 AND b.status=1";

// The site-wide feeds name the index of their sort: left to choose, the optimizer estimates
// every index that starts with status on each execution, only to take the sort's one.
constexpr const char* kSitePageSelect =
    "SELECT {columns} FROM nb_posts p FORCE INDEX ({index}) "
    "STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id=p.board_id "
    "STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id=p.user_id "
    "WHERE p.status=1 AND b.status=1";

// A board's page reads the board's own index for the sort: with few boards the optimizer
// prefers the site-wide index and skips the other boards' posts, which grows with their number.
constexpr const char* kBoardPageSelect =
    "SELECT {columns} FROM nb_posts p FORCE INDEX ({index}) "
    "STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id=p.board_id "
    "STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id=p.user_id "
    "WHERE p.board_id=? AND p.status=1 AND b.status=1";

// A tag's page is found in the order of nb_post_tags' own copies of the sort keys (kept equal to
// the post's by refreshPostTagKeys), through the tag's index for the sort, so it reads as many
// rows as it shows whatever the tag's size.
// The post's own status is checked again, in case a copy is behind.
constexpr const char* kTagPageSelect =
    "SELECT {columns} FROM nb_post_tags pt FORCE INDEX ({index}) "
    "STRAIGHT_JOIN nb_posts p FORCE INDEX (PRIMARY) ON p.id=pt.post_id "
    "STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id=p.board_id "
    "STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id=p.user_id "
    "WHERE pt.tag_id=? AND pt.status=1 AND p.status=1 AND b.status=1";

// The column a sort key orders by. Sort keys are matched exactly: "NEW" is not "new" and falls
// back to the hot order.
std::string_view sortColumn(std::string_view sort) {
  if (sort == "new") return "p.created_at";
  if (sort == "top") return "p.score";
  return "p.hot_score";
}

std::string_view siteIndex(std::string_view sort) {
  if (sort == "new") return "idx_status_created";
  if (sort == "top") return "idx_status_score";
  return "idx_status_hot";
}

std::string_view tagIndex(std::string_view sort) {
  if (sort == "new") return "idx_tag_created";
  if (sort == "top") return "idx_tag_score";
  return "idx_tag_hot";
}

std::string_view boardIndex(std::string_view sort) {
  if (sort == "new") return "idx_board_status";
  if (sort == "top") return "idx_board_score";
  return "idx_board_hot";
}

std::string replaceOnce(std::string text, std::string_view mark, std::string_view with) {
  text.replace(text.find(mark), mark.size(), with);
  return text;
}

std::string pageSQL(std::string_view page_select, std::string_view key, std::string_view id,
                    bool sticky_first, std::string_view extra_where) {
  std::string sql = replaceOnce(std::string(page_select), "{columns}", pageColumns());
  sql += extra_where;
  sql += " ORDER BY ";
  if (sticky_first) sql += "p.sticky DESC, ";
  sql += std::string(key) + " DESC, " + std::string(id) + " DESC";
  sql += " LIMIT ? OFFSET ?";
  return sql;
}

std::string placeholders(size_t count) {
  std::string marks;
  for (size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

// The whole bodies of the posts whose excerpt their start did not decide.
std::unordered_map<int64_t, std::string> wholeBodies(Database& db, const Args& ids) {
  std::unordered_map<int64_t, std::string> bodies;
  if (ids.empty()) return bodies;
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT id, body FROM nb_posts WHERE id IN (" + placeholders(ids.size()) + ")", ids);
  if (!rows) return bodies;
  for (const Row& row : *rows) bodies.emplace(AsInt64(Col(row, "id")), AsString(Col(row, "body")));
  return bodies;
}

// Each row's excerpt and cover image, from the parts of the body the page read.
void addExcerptsAndCovers(Database& db, Rows& rows) {
  Args undecided;
  for (Row& row : rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    const std::string start = AsString(Col(row, "body_start"));
    const Value& with_image = Col(row, "body_with_image");
    std::optional<std::string> excerpt;
    if (!with_image.is_null()) {
      const std::string body = AsString(with_image);
      excerpt = plainExcerpt(body, kExcerptChars);
      std::string cover = firstBodyImageURLScoped(body, "post", id);
      if (!cover.empty()) row["cover_url"] = std::move(cover);
    } else if (AsInt64(Col(row, "body_bytes")) <= static_cast<int64_t>(start.size())) {
      excerpt = plainExcerpt(start, kExcerptChars);
    } else {
      excerpt = plainExcerptOfStart(start, kExcerptChars);
    }
    if (excerpt) {
      row["excerpt"] = std::move(*excerpt);
    } else {
      undecided.push_back(id);
    }
  }
  dropCoversNotShown(rows);
  const std::unordered_map<int64_t, std::string> bodies = wholeBodies(db, undecided);
  for (Row& row : rows) {
    if (!row.contains("excerpt")) {
      auto body = bodies.find(AsInt64(Col(row, "id")));
      row["excerpt"] = plainExcerpt(
          body == bodies.end() ? AsString(Col(row, "body_start")) : body->second, kExcerptChars);
    }
    row.erase("body_start");
    row.erase("body_bytes");
    row.erase("body_with_image");
  }
}

void decorateListingRow(Row& row) {
  row["image_count"] = AsInt64(Col(row, "image_count"));
  row["sticky"] = AsInt64(Col(row, "sticky")) == 1 ? 1 : 0;
}

Rows runListing(const std::string& sql, Args args, int64_t limit, int64_t offset) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  if (limit < 1 || limit > kMaxLimit) limit = kDefaultLimit;
  if (offset < 0) offset = 0;
  args.insert(args.begin(), kFirstImageMark);
  args.push_back(limit);
  args.push_back(offset);

  Result<Rows> rows = db->GetAllPrepared(sql, args);
  if (!rows) return {};
  addExcerptsAndCovers(*db, *rows);
  for (Row& row : *rows) decorateListingRow(row);
  decorateAuthorDisplay(*rows);
  attachPostTags(*rows);
  return std::move(*rows);
}

}  // namespace

Rows listPostsPaged(App&, std::string_view sort, bool sticky_first, int64_t limit, int64_t offset,
                    std::string_view extra_where, const Rows& extra_args) {
  return runListing(pageSQL(kPageSelect, sortColumn(sort), "p.id", sticky_first, extra_where),
                    extra_args, limit, offset);
}

Rows listSitePostsPaged(App&, std::string_view sort, int64_t limit, int64_t offset,
                        std::string_view extra_where, const Rows& extra_args) {
  const std::string select = replaceOnce(kSitePageSelect, "{index}", siteIndex(sort));
  return runListing(
      StatisticsEstimatedSelect(pageSQL(select, sortColumn(sort), "p.id", false, extra_where)),
      extra_args, limit, offset);
}

Rows listBoardPostsPaged(App&, std::string_view sort, int64_t board_id, int64_t limit,
                         int64_t offset, std::string_view extra_where, const Rows& extra_args) {
  const std::string select = replaceOnce(kBoardPageSelect, "{index}", boardIndex(sort));
  Args args{board_id};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return runListing(
      StatisticsEstimatedSelect(pageSQL(select, sortColumn(sort), "p.id", false, extra_where)),
      std::move(args), limit, offset);
}

Rows listTagPostsPaged(App&, std::string_view sort, int64_t limit, int64_t offset,
                       int64_t tag_id) {
  const std::string key = "pt." + std::string(sortColumn(sort).substr(2));
  const std::string select = replaceOnce(kTagPageSelect, "{index}", tagIndex(sort));
  return runListing(StatisticsEstimatedSelect(pageSQL(select, key, "pt.post_id", false, "")),
                    {tag_id}, limit, offset);
}

}  // namespace nb
