// The listings of pinned posts and the decoration every listed row gets.
#include "accounts/names/names.h"
#include "core/moderation/board_moderators.h"
#include "core/web/clock.h"
#include "posts/excerpts/excerpts.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"
#include "posts/tags/tags.h"

namespace nb {
namespace {

constexpr size_t kExcerptChars = 110;
constexpr int64_t kListCap = 500;
constexpr int64_t kConsoleListCap = 200;
constexpr int64_t kExpiringWindow = 7 * 24 * 3600;

// Post rows with their author and board, as the public listings show them.
constexpr const char* kPublicListColumns =
    "SELECT p.*, u.username, u.display_name, u.profile_slug, u.avatar AS author_avatar, "
    "b.slug AS board_slug, b.name AS board_name FROM nb_posts p "
    "JOIN nb_boards b ON b.id = p.board_id LEFT JOIN nb_users u ON u.id = p.user_id ";

// The few columns of the moderator and console lists (no body).
constexpr const char* kShortListColumns =
    "SELECT p.id, p.title, p.slug, p.sticky, p.sticky_scope, p.sticky_until, p.sticky_at, "
    "p.board_id, b.name AS board_name, b.slug AS board_slug FROM nb_posts p "
    "JOIN nb_boards b ON b.id = p.board_id ";

// A missing database and a failed query both give an empty list, which callers cannot tell from
// having no pins.
Rows queryRows(const std::string& sql, const Args& args) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(sql, args);
  return rows ? std::move(*rows) : Rows{};
}

Rows decorated(Rows rows) {
  decorateStickyRows(rows);
  return rows;
}

// The stored pin columns are replaced by what holds at `now_sec`, so readers of the row need not
// check the end again. With sticky 1 and an end of 1000, a row decorated at 1000 gets sticky 0, an
// empty scope and badge, and an end of 0. The scope must be worked out first, as the later lines
// overwrite its inputs.
void decoratePin(Row& row, int64_t now_sec) {
  const std::string scope = sticky_detail::activeStickyScope(
      AsInt64(Col(row, "sticky")), AsString(Col(row, "sticky_scope")),
      AsInt64(Col(row, "sticky_until")), now_sec);
  const bool active = !scope.empty();
  row["sticky"] = active ? 1 : 0;
  row["sticky_scope"] = scope;
  row["sticky_effective"] = active ? 1 : 0;
  row["sticky_badge"] = !active ? "" : scope == kStickyScopeGlobal ? "全站置顶" : "置顶";
  row["sticky_until"] = active ? AsInt64(Col(row, "sticky_until")) : 0;
}

// Rows read with kShortListColumns have no body column, so their excerpt and cover are worked out
// from whatever Col gives for a missing one. The cover is set only when one is found, which leaves
// a `cover_url` already in the row alone.
void decorateBody(Row& row) {
  const std::string body = AsString(Col(row, "body"));
  row["excerpt"] = plainExcerpt(body, kExcerptChars);
  std::string cover = firstBodyImageURLScoped(body, "post", AsInt64(Col(row, "id")));
  if (!cover.empty()) row["cover_url"] = std::move(cover);
  row["image_count"] = AsInt64(Col(row, "image_count"));
}

}  // namespace

void decorateStickyRowsUntagged(Rows& rows) {
  // One clock reading serves the whole list, so two pins with the same end cannot be judged
  // differently.
  const int64_t now_sec = now();
  for (Row& row : rows) {
    decoratePin(row, now_sec);
    decorateBody(row);
  }
  // This has to follow the loop, because decorateBody is what fills in `cover_url`.
  dropCoversNotShown(rows);
  decorateAuthorDisplay(rows);
}

void decorateStickyRows(Rows& rows) {
  decorateStickyRowsUntagged(rows);
  attachPostTags(rows);
}

// The quota doubles as the list length: a quota of 5 reads at most 5 rows. A quota of 0 means no
// limit on pins, so kListCap bounds the query instead.
int64_t globalStickyListLimit(App& app) {
  const int64_t max = stickyMaxGlobal(app);
  return max > 0 ? max : kListCap;
}

// The error is handed back here, not turned into an empty list, so a caller can tell a failed read
// from no pins. The rows come undecorated.
Result<Rows> readGlobalStickyRows(Database& db, int64_t limit) {
  return db.GetAllPrepared(std::string(kPublicListColumns) +
                               "WHERE p.status = 1 AND b.status = 1 AND " +
                               sticky_detail::activePinSQL("p.") +
                               " AND p.sticky_scope = 'global' "
                               "ORDER BY p.sticky_sort ASC, p.sticky_at DESC, p.id DESC LIMIT ?",
                           {now(), limit});
}

Rows listGlobalStickyPosts(App& app) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  Result<Rows> rows = readGlobalStickyRows(*db, globalStickyListLimit(app));
  return rows ? decorated(std::move(*rows)) : Rows{};
}

// A board page's pins, on every view: read through the pin index, which holds the board, so
// that the optimizer estimates no other index of the posts each time.
Rows listBoardStickyPosts(App&, int64_t board_id) {
  std::string columns = kPublicListColumns;
  // The 16 is the length of the searched text, trailing space included. If kPublicListColumns
  // changes so that the text is no longer found, replace throws std::out_of_range, so the two must
  // be edited together.
  columns.replace(columns.find("FROM nb_posts p "), 16, "FROM nb_posts p FORCE INDEX (idx_sticky) ");
  // The global pins listed are those of posts in this board. They come first because the
  // comparison in ORDER BY yields 1 for them and 0 for the others, sorted descending.
  return decorated(queryRows(
      StatisticsEstimatedSelect(
          columns + "WHERE p.board_id = ? AND p.status = 1 AND b.status = 1 AND " +
          sticky_detail::activePinSQL("p.") +
          " AND p.sticky_scope IN ('board', 'global', '') "
          "ORDER BY (p.sticky_scope = 'global') DESC, p.sticky_sort ASC, p.sticky_at DESC, "
          "p.id DESC LIMIT ?"),
      {board_id, now(), kListCap}));
}

Rows listModStickyPosts(App&, int64_t user_id) {
  BoardIDList boards = modBoardIDs(user_id);
  // Without this return the query would hold "IN ()", which MySQL rejects as a syntax error.
  if (boards.empty()) return {};
  Args args = boards.args;
  // The time goes after the board ids because its placeholder follows theirs in the SQL.
  args.push_back(now());
  Rows rows = decorated(queryRows(std::string(kShortListColumns) + "WHERE p.board_id IN (" +
                                      boards.placeholders + ") AND p.status = 1 AND " +
                                      sticky_detail::activePinSQL("p.") +
                                      " AND p.sticky_scope IN ('board', 'global', '') "
                                      "ORDER BY p.sticky_until ASC, p.sticky_at DESC",
                                  args));
  for (Row& row : rows) {
    const int64_t until = AsInt64(Col(row, "sticky_until"));
    row["sticky_until_label"] = until <= 0 ? "永久" : formatStickyUntil(until);
  }
  return rows;
}

namespace sticky_detail {

Rows listConsoleStickyPosts(std::string_view scope, int64_t board_id, bool expiring) {
  // The same reading feeds the active test and the end of the expiring window. At 1000000 the
  // window takes ends from 1000001 up to 1604800.
  const int64_t now_sec = now();
  std::string sql = std::string(kShortListColumns) + "WHERE p.status = 1 AND " + activePinSQL("p.");
  Args args{now_sec};
  // The filter compares the stored text, so a pin stored with an empty scope is not matched by
  // "board", although decoration names it so.
  if (scope == kStickyScopeBoard || scope == kStickyScopeGlobal) {
    sql += " AND p.sticky_scope = ?";
    args.push_back(std::string(scope));
  }
  if (board_id > 0) {
    sql += " AND p.board_id = ?";
    args.push_back(board_id);
  }
  // A pin without an end stores 0, which would pass the upper bound, so the test above 0 keeps it
  // out.
  if (expiring) {
    sql += " AND p.sticky_until > 0 AND p.sticky_until <= ?";
    args.push_back(now_sec + kExpiringWindow);
  }
  // Each optional condition adds its argument along with its text, so the limit must be pushed
  // last. Pins without an end sort first, their end being 0.
  sql += " ORDER BY p.sticky_until ASC, p.sticky_at DESC LIMIT ?";
  args.push_back(kConsoleListCap);
  return decorated(queryRows(sql, args));
}

}  // namespace sticky_detail
}  // namespace nb
