/*
 * Finds the author of a post or comment and passes the notice on to `notify` with 0 as the acting
 * member. The target type picks the query.
 */
#include "community/moderation/moderation.h"
#include "core/db/database.h"
#include "posts/write/post_write.h"

namespace nb {

Error notifyTargetAuthor(App& app, std::string_view target_type, int64_t target_id,
                         std::string_view kind, std::string_view title, std::string_view link) {
  const char* sql = target_type == "post"      ? "SELECT user_id FROM nb_posts WHERE id = ?"
                    : target_type == "comment" ? "SELECT user_id FROM nb_comments WHERE id = ?"
                                               : nullptr;
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  if (!sql) return {};
  Result<Value> author = db->GetOnePrepared(sql, {target_id});
  if (!author) return author.error();
  // No author to tell counts as success, so a caller that runs this in a transaction is not rolled
  // back for it.
  if (AsInt64(*author) <= 0) return {};
  return notify(app, AsInt64(*author), 0, kind, title, "", link);
}

}  // namespace nb
