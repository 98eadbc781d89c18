// The one query behind every public post list, and the keys each listed row is given.
#include <string>

#include "accounts/names/names.h"
#include "posts/tags/tags.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

constexpr size_t kExcerptChars = 110;
constexpr int64_t kMaxLimit = 50;
constexpr int64_t kDefaultLimit = 20;

constexpr const char* kListingSelect =
    "SELECT p.*, u.username, u.display_name, u.profile_slug, u.avatar AS author_avatar, "
    "b.slug AS board_slug, b.name AS board_name FROM nb_posts p "
    "INNER JOIN nb_users u ON u.id=p.user_id "
    "INNER JOIN nb_boards b ON b.id=p.board_id "
    "WHERE p.status=1 AND b.status=1";

// Sort keys are matched exactly: "NEW" is not "new" and falls back to the hot order.
std::string orderClause(std::string_view sort, bool sticky_first) {
  std::string order = " ORDER BY ";
  if (sticky_first) order += "p.sticky DESC, ";
  if (sort == "new") return order + "p.created_at DESC, p.id DESC";
  if (sort == "top") return order + "p.score DESC, p.id DESC";
  return order + "p.hot_score DESC, p.id DESC";
}

void decorateListingRow(Row& row) {
  const std::string body = AsString(Col(row, "body"));
  row["excerpt"] = plainExcerpt(body, kExcerptChars);
  std::string cover = firstBodyImageURLScoped(body, "post", AsInt64(Col(row, "id")));
  if (!cover.empty()) row["cover_url"] = std::move(cover);
  row["image_count"] = AsInt64(Col(row, "image_count"));
  row["sticky"] = AsInt64(Col(row, "sticky")) == 1 ? 1 : 0;
}

}  // namespace

Rows listPostsPaged(App&, std::string_view sort, bool sticky_first, int64_t limit, int64_t offset,
                    std::string_view extra_where, const Rows& extra_args) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  if (limit < 1 || limit > kMaxLimit) limit = kDefaultLimit;
  if (offset < 0) offset = 0;

  std::string sql = kListingSelect;
  sql += extra_where;
  sql += orderClause(sort, sticky_first);
  sql += " LIMIT ? OFFSET ?";
  Args args = extra_args;
  args.push_back(limit);
  args.push_back(offset);

  Result<Rows> rows = db->GetAllPrepared(sql, args);
  if (!rows) return {};
  for (Row& row : *rows) decorateListingRow(row);
  decorateAuthorDisplay(*rows);
  attachPostTags(*rows);
  return std::move(*rows);
}

}  // namespace nb
