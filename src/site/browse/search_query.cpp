#include "site/browse/search_query.h"

#include <algorithm>
#include <semaphore>

#include "core/db/outage_exempt.h"

namespace nb::detail {
namespace {

std::counting_semaphore<kSearchScansAtOnce>& scanSlots() {
  static std::counting_semaphore<kSearchScansAtOnce> slots(kSearchScansAtOnce);
  return slots;
}

class ScanSlot {
 public:
  ScanSlot() : held_(scanSlots().try_acquire()) {}
  ~ScanSlot() {
    if (held_) scanSlots().release();
  }
  ScanSlot(const ScanSlot&) = delete;
  ScanSlot& operator=(const ScanSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// MariaDB's max_statement_time and MySQL's max_execution_time.
bool ranOutOfTime(const Error& error) {
  const std::string& text = error.message();
  return text.starts_with("Error 1969 ") || text.starts_with("Error 3024 ");
}

// The newest matching posts, newest first. The scan reads each examined post's title and body
// and keeps only its id; the shown columns, author and board are read for the matches alone.
Result<Rows> queryPosts(Database& db, const std::string& pattern, int64_t limit) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT p.id, p.title, p.slug, p.body, p.score, p.comment_count, p.view_count, "
      "p.created_at, u.username, u.display_name, u.profile_slug, "
      "u.avatar AS author_avatar, b.slug AS board_slug, b.name AS board_name "
      "FROM (SELECT id FROM nb_posts WHERE status=1 AND (title LIKE ? OR body LIKE ?) "
      "ORDER BY id DESC LIMIT ?) m JOIN nb_posts p FORCE INDEX (PRIMARY) ON p.id=m.id "
      "LEFT JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id=p.user_id "
      "LEFT JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id=p.board_id",
      {pattern, pattern, limit});
  if (!rows) return rows;
  // The join gives no order of its own.
  std::sort(rows->begin(), rows->end(), [](const Row& a, const Row& b) {
    return AsInt64(Col(a, "id")) > AsInt64(Col(b, "id"));
  });
  return rows;
}

Result<Rows> queryUsers(Database& db, const std::string& pattern, int64_t limit) {
  // The names match anywhere in them, so no key can find them: the inner select walks the
  // active members' search key in karma order, reading only the key's copy of the names, and
  // stops at `limit` matches; only those members' rows are then read.
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT u.id, u.username, u.display_name, u.profile_slug, u.avatar, u.bio, u.karma, "
      "u.created_at FROM (SELECT id FROM nb_users WHERE status=1 "
      "AND (display_name LIKE ? OR profile_slug LIKE ?) "
      "ORDER BY karma DESC, id DESC LIMIT ?) m JOIN nb_users u ON u.id=m.id",
      {pattern, pattern, limit});
  if (!rows) return rows;
  std::sort(rows->begin(), rows->end(), [](const Row& a, const Row& b) {
    const int64_t karma_a = AsInt64(Col(a, "karma"));
    const int64_t karma_b = AsInt64(Col(b, "karma"));
    if (karma_a != karma_b) return karma_a > karma_b;
    return AsInt64(Col(a, "id")) > AsInt64(Col(b, "id"));
  });
  return rows;
}

// The rows, or none with the outcome set when the read failed.
Rows keptOrNone(Result<Rows> rows, SearchOutcome& outcome) {
  if (rows) return std::move(*rows);
  if (ranOutOfTime(rows.error())) outcome = SearchOutcome::kTooSlow;
  return {};
}

}  // namespace

std::string searchPattern(std::string_view q) { return "%" + std::string(q) + "%"; }

SearchFindings searchPostsAndUsers(std::string_view q, int64_t post_limit, int64_t user_limit) {
  SearchFindings found;
  std::shared_ptr<Database> db = DB();
  if (!db) return found;
  ScanSlot slot;
  if (!slot.held()) {
    found.outcome = SearchOutcome::kBusy;
    return found;
  }
  // A scan cut short is the search's answer, not a database outage.
  StatementTimeLimitScope time_limit(kSearchTimeLimit);
  OutageExemptScope own_answer;
  const std::string pattern = searchPattern(q);
  found.posts = keptOrNone(queryPosts(*db, pattern, post_limit), found.outcome);
  if (found.outcome == SearchOutcome::kTooSlow) return found;
  found.users = keptOrNone(queryUsers(*db, pattern, user_limit), found.outcome);
  if (found.outcome == SearchOutcome::kTooSlow) found.posts.clear();
  return found;
}

}  // namespace nb::detail
