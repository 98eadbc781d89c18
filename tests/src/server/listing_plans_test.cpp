// The plans of the statements that public pages, feeds and member lists issue. Every page is
// served through the dispatcher against a seeded database; each SELECT that reads nb_posts or
// nb_comments is then run under EXPLAIN with its own arguments, and fails when it reads one of
// those tables by a full scan (of the table, or of a whole index without a LIMIT) or sorts in a
// temporary table within the same select.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/file_access_changes.h"
#include "core/db/settings.h"
#include "core/session/session.h"
#include "server/handlers.h"
#include "site/browse/search_query.h"
#include "site/caches/public_caches.h"
#include "tests/support/test_db.h"

namespace fs = std::filesystem;
using namespace nb;

namespace {

// Enough rows that the optimizer weighs indexes as it would on a live forum: 6,000 posts on
// four live boards and one switched-off board, 30,000 comments, pins, featured posts and tags.
constexpr const char* kSeed = R"SQL(
DELETE FROM nb_boards;
DELETE FROM nb_categories;
INSERT INTO nb_categories (id, slug, name, status, sort_order) VALUES
  (1, 'tech', 'Tech', 1, 1), (2, 'life', 'Life', 1, 2);
INSERT INTO nb_boards (id, category_id, slug, name, status, sort_order) VALUES
  (1, 1, 'dev', 'Dev', 1, 1), (2, 1, 'ops', 'Ops', 1, 2), (3, 2, 'food', 'Food', 1, 3),
  (4, 2, 'travel', 'Travel', 1, 4), (5, 2, 'old', 'Old', 0, 5);
INSERT INTO nb_users (id, username, display_name, profile_slug, status, created_at)
  SELECT seq, CONCAT('user', seq), CONCAT('Member ', seq), CONCAT('m', seq), 1, 1
  FROM seq_1_to_300;
INSERT INTO nb_tags (id, slug, name, status)
  SELECT seq, CONCAT('tag', seq), CONCAT('Tag ', seq), 1 FROM seq_1_to_20;
INSERT INTO nb_posts (id, board_id, user_id, title, slug, body, status, score, hot_score,
                      created_at, updated_at, publish_at)
  SELECT seq, 1 + seq % 5, 1 + seq % 300, CONCAT('Post ', seq), CONCAT('post-', seq),
         REPEAT(CONCAT('Some **body** text ', seq, ' '), 40), IF(seq % 50 = 0, 0, 1), seq % 17,
         (seq % 97) / 10.0 - seq / 1000.0, 1699000000 - seq * 60, 1699000000 - seq * 60,
         1699000000 - seq * 60
  FROM seq_1_to_6000;
UPDATE nb_posts SET sticky = 1, sticky_scope = 'global' WHERE id IN (3, 4);
UPDATE nb_posts SET sticky = 1, sticky_scope = 'board', sticky_until = 1999999999
  WHERE id IN (10, 15);
UPDATE nb_posts SET is_featured = 1 WHERE id IN (20, 21);
INSERT INTO nb_comments (post_id, user_id, parent_id, body, status, score, created_at)
  SELECT 1 + seq % 6000, 1 + seq % 300, 0, CONCAT('comment ', seq), 1, seq % 5, 1699000000
  FROM seq_1_to_30000;
INSERT INTO nb_post_tags (post_id, tag_id, status, score, hot_score, created_at)
  SELECT id, 1 + id % 20, status, score, hot_score, created_at FROM nb_posts;
INSERT INTO nb_subscriptions (user_id, board_id) VALUES (1, 1), (1, 2);
INSERT INTO nb_board_mods (board_id, user_id) VALUES (1, 1);
INSERT INTO nb_favorites (user_id, post_id, created_at) VALUES (1, 5, 1), (1, 6, 2);
ANALYZE TABLE nb_posts, nb_comments, nb_users, nb_boards, nb_post_tags, nb_tags
)SQL";

struct Statement {
  std::string page;
  std::string sql;
  Args args;
  std::chrono::milliseconds time_limit{0};  // the statement time limit it ran under
};

// Statements whose cost is bounded some other way, each with the reason.
struct Allowed {
  const char* fragment;
  const char* why;
};
constexpr Allowed kAllowed[] = {
    // Post search matches a substring of every body with LIKE; it reads newest first and is
    // bounded by its limit and the search rate limit, not by an index.
    {"LIKE ?", "substring search"},
    // The side panel's busiest boards of the last 14 days, filled at most every 45 seconds.
    {"COUNT(p.id) AS post_n", "45-second public cache"},
    // Live posts per board for the category pages: a whole-index count, kept in a timed cache.
    {"COUNT(*) AS n FROM nb_posts WHERE status = 1 GROUP BY board_id", "timed public cache"},
    // The console's site totals count and sum over whole tables (every live post's views)
    // once per dashboard view; no index makes a total cheaper than the table it adds up.
    {"COALESCE(SUM(view_count), 0) FROM nb_posts WHERE status = 1", "console site totals"},
    // The member list's total: one count of the members the filter lets through.
    {"SELECT COUNT(*) FROM nb_users u WHERE", "console member total"},
    // The console's posts page counts the posts its filters match, once per view, for its
    // pager; without a filter that is every post.
    {"SELECT COUNT(*) FROM nb_posts p STRAIGHT_JOIN nb_users u FORCE", "console posts pager total"},
};

bool allowed(const std::string& sql) {
  for (const Allowed& a : kAllowed) {
    if (sql.find(a.fragment) != std::string::npos) return true;
  }
  return false;
}

// The tables whose reads are checked: the content tables, and nb_users for the member lists.
const std::vector<std::string> kContentTables = {"nb_posts", "nb_comments"};
const std::vector<std::string> kMemberTables = {"nb_users"};

// A statement told to estimate from index statistics starts with the server's instruction.
std::string withoutEstimateInstruction(const std::string& sql) {
  return sql.starts_with(kStatisticsEstimates) ? sql.substr(kStatisticsEstimates.size()) : sql;
}

// EXPLAIN of the statement, under the instruction it runs with.
std::string explainOf(const std::string& sql) {
  const std::string select = withoutEstimateInstruction(sql);
  return sql.substr(0, sql.size() - select.size()) + "EXPLAIN " + select;
}

bool readsWatched(const std::string& statement, const std::vector<std::string>& tables) {
  const std::string sql = withoutEstimateInstruction(statement);
  if (sql.rfind("SELECT", 0) != 0) return false;
  for (const std::string& table : tables) {
    if (sql.find(table) != std::string::npos) return true;
  }
  return false;
}

// The names the statement gives the watched tables (aliases and the bare names).
std::set<std::string> watchedTableNames(const std::string& sql,
                                        const std::vector<std::string>& tables) {
  static const std::set<std::string> keywords{"WHERE", "JOIN", "INNER", "LEFT", "ON", "ORDER",
                                              "GROUP", "LIMIT", "STRAIGHT_JOIN", "FORCE",
                                              "USE", "SET", "AND", "UNION"};
  std::set<std::string> names(tables.begin(), tables.end());
  for (const std::string& table : tables) {
    const RE2 alias(table + R"(\s+(?:AS\s+)?(\w+))");
    re2::StringPiece rest(sql);
    std::string name;
    while (RE2::FindAndConsume(&rest, alias, &name)) {
      if (!keywords.count(name)) names.insert(name);
    }
  }
  return names;
}

class ListingPlansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.RunSQL(kSeed));
    old_cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("nb-plans-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cache");
    for (const char* item : {"template", "static", "language", "install"}) {
      fs::create_directory_symlink(fs::path(NB_SOURCE_DIR) / item, dir_ / item);
    }
    std::ofstream(dir_ / "cache/install.lock") << "installed\n";
    fs::current_path(dir_);
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    InvalidateFeedAsideCache();
    cfg_ = std::make_shared<Config>(db_.config());
    auto app = NewApp(cfg_);
    ASSERT_TRUE(app.ok()) << app.error().message();
    app_ = std::move(*app);
  }
  void TearDown() override {
    app_.reset();
    SetDBForTesting(nullptr);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  std::string memberCookie(int64_t user_id) {
    http::Response res;
    SessionPtr s = app_->Sess.Issue(res, nullptr, kSessionKindUser, user_id, "user1", false);
    return std::string(sessionCookieName(kSessionKindUser)) + "=" + s->ID;
  }

  // A console account tied to the community administrator, signed in.
  std::string operatorCookie() {
    EXPECT_FALSE(db_.RunSQL(
        "INSERT INTO nb_users (id, username, display_name, profile_slug, gid, status) "
        "VALUES (301, 'admin', 'Admin', 'admin', 1, 1);"
        "INSERT INTO nb_admins (id, username, password, user_id, role, must_change, status) "
        "VALUES (1, 'admin', 'x', 301, 'super', 0, 1)"));
    http::Response res;
    SessionPtr s = app_->Sess.Issue(res, nullptr, kSessionKindAdmin, 1, "admin", false);
    return std::string(sessionCookieName(kSessionKindAdmin)) + "=" + s->ID;
  }

  // Every statement served so far that reads nb_posts or nb_comments, under EXPLAIN; at least
  // `at_least` of them must have been checked.
  void expectIndexedPlans(size_t at_least,
                          const std::vector<std::string>& tables = kContentTables) {
    size_t checked = 0;
    for (const Statement& s : statements_) {
      if (!readsWatched(s.sql, tables) || allowed(s.sql)) continue;
      ++checked;
      for (const std::string& fault : planFaults(s, tables)) {
        ADD_FAILURE() << s.page << "\n  " << s.sql << "\n  " << fault;
      }
    }
    EXPECT_GE(checked, at_least);
  }

  // Serves one page and keeps the statements it ran.
  void serve(const std::string& target, const std::string& cookie = "") {
    http::Request req;
    req.method = "GET";
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    req.raw_path = req.path;
    req.raw_query = q == std::string::npos ? "" : target.substr(q + 1);
    req.target = target;
    req.remote_addr = "198.51.100.7:5000";
    req.headers.set("Host", "forum.test");
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    http::Response res;
    StatementObserverScope watch([&](const std::string& sql, const Args& args) {
      statements_.push_back({target, sql, args, currentStatementTimeLimit()});
    });
    ServeHTTP(*app_, req, res);
    EXPECT_EQ(res.status, 200) << target;
  }

  // The EXPLAIN rows of a statement that break the rule, as readable lines.
  std::vector<std::string> planFaults(const Statement& s, const std::vector<std::string>& tables) {
    Result<Rows> plan = DB()->GetAllPrepared(explainOf(s.sql), s.args);
    if (!plan.ok()) return {"EXPLAIN failed: " + plan.error().message()};
    const std::set<std::string> names = watchedTableNames(s.sql, tables);
    const std::set<std::string> tag_names = watchedTableNames(s.sql, {"nb_post_tags"});
    std::set<int64_t> selects_reading_posts;
    for (const Row& row : *plan) {
      if (names.count(AsString(Col(row, "table")))) {
        selects_reading_posts.insert(AsInt64(Col(row, "id")));
      }
    }
    const bool limited = s.sql.find("LIMIT") != std::string::npos;
    std::vector<std::string> faults;
    for (const Row& row : *plan) {
      const std::string table = AsString(Col(row, "table"));
      const std::string extra = AsString(Col(row, "Extra"));
      // A walk of a whole index is a full scan too unless a LIMIT stops it.
      const std::string type = AsString(Col(row, "type"));
      const bool full_scan = names.count(table) && (type == "ALL" || (type == "index" && !limited));
      const bool temporary = extra.find("Using temporary") != std::string::npos &&
                             selects_reading_posts.count(AsInt64(Col(row, "id")));
      const bool sorted = forbid_filesort_ && names.count(table) &&
                          extra.find("Using filesort") != std::string::npos;
      // A tag's page must come out of nb_post_tags already in order, not sorted afterwards.
      const bool sorted_tag_rows =
          tag_names.count(table) && extra.find("Using filesort") != std::string::npos;
      if (full_scan || temporary || sorted || sorted_tag_rows) {
        faults.push_back(table + " " + AsString(Col(row, "type")) + " rows=" +
                         AsString(Col(row, "rows")) + " " + extra);
      }
    }
    return faults;
  }

  nb::testing::TestDatabase db_;
  fs::path old_cwd_, dir_;
  ConfigPtr cfg_;
  std::unique_ptr<App> app_;
  std::vector<Statement> statements_;
  bool forbid_filesort_ = false;  // lists that must read in their key's order
};

TEST_F(ListingPlansTest, PagesReadPostsAndCommentsThroughIndexes) {
  const std::string member = memberCookie(1);
  const std::vector<std::string> guest_pages = {
      "/",
      "/popular",
      "/popular?sort=top",
      "/latest",
      "/discover",
      "/category",
      "/category/tech",
      "/board/dev",
      "/board/dev?sort=new",
      "/board/dev?sort=top",
      "/tag/tag3",
      "/tag/tag3?sort=new",
      "/tag/tag3?sort=top",
      "/search?q=body",
      "/profile/m7",
      "/topic/1/post-1",
      "/api/v1/feed?scope=home&offset=20",
      "/api/v1/feed?scope=latest",
      "/api/v1/feed?scope=popular&sort=top",
      "/api/v1/feed?scope=board&board=ops&sort=new",
      "/api/v1/feed?scope=tag&tag=tag4",
  };
  for (const std::string& page : guest_pages) serve(page);
  // A member with subscriptions who moderates board 1: the "sub" home feed, the pin quota of
  // the thread page, and the member centre's lists.
  for (const char* page : {"/", "/topic/5/post-5", "/user/posts", "/user/comments",
                           "/user/favorites", "/user/subscriptions"}) {
    serve(page, member);
  }

  expectIndexedPlans(20);
}

// The member centre's lists under each status filter, the profile and the thread page: each
// reads in its key's order and stops at its LIMIT, and no page counts a member's content (the
// numbers are kept on the member's row).
TEST_F(ListingPlansTest, MemberListsReadInKeyOrderAndCountNothing) {
  ASSERT_FALSE(db_.RunSQL(
      "INSERT INTO nb_notices (user_id, kind, title, created_at) "
      "  SELECT 1 + seq % 300, 'comment', 'n', 1699000000 FROM seq_1_to_3000;"
      "INSERT INTO nb_favorites (user_id, post_id, created_at) "
      "  SELECT 7, seq * 20, seq FROM seq_1_to_200;"
      "ANALYZE TABLE nb_notices, nb_favorites"));
  forbid_filesort_ = true;
  const std::string member = memberCookie(7);
  for (const char* page :
       {"/user/posts", "/user/posts?status=all", "/user/posts?status=hidden",
        "/user/posts?status=scheduled", "/user/comments", "/user/comments?status=all",
        "/user/comments?status=hidden", "/user/favorites", "/user/notices",
        "/user/subscriptions"}) {
    serve(page, member);
  }
  serve("/profile/m7");
  serve("/topic/7/post-7");
  expectIndexedPlans(8);
  for (const Statement& s : statements_) {
    if (s.page.rfind("/profile/", 0) != 0 && s.page.rfind("/topic/", 0) != 0) continue;
    // A count over a member's posts, comments or favourites (a board's subscriptions may be
    // counted).
    static const RE2 counting_member_content(
        R"(COUNT\([^)]*\)(\s+AS\s+\w+)?\s+FROM\s+nb_(posts|comments|favorites)\b[^()]*\buser_id\b)");
    const bool counts_member_content = RE2::PartialMatch(s.sql, counting_member_content);
    EXPECT_FALSE(counts_member_content) << s.page << "\n  " << s.sql;
  }
}

// Each page reads the tags of all its lists (pins, featured posts, the feed) in one statement;
// the thread page reads its post's tags on the first view only, and takes the count it shows
// from the post row it read, whether or not the view is counted.
TEST_F(ListingPlansTest, PagesReadTagsOnceAndTheThreadItsViewCountOnce) {
  ASSERT_FALSE(db_.RunSQL(
      "UPDATE nb_posts SET sticky = 1, sticky_scope = 'global' WHERE id IN (3, 4);"
      "UPDATE nb_posts SET is_featured = 1 WHERE id IN (5, 6)"));
  const std::vector<std::string> pages{"/", "/popular", "/latest", "/board/ops",
                                       "/topic/7/post-7", "/topic/7/post-7"};
  for (const std::string& page : pages) serve(page);
  std::map<std::string, int> tag_reads;
  int live_count_reads = 0;
  for (const Statement& s : statements_) {
    if (s.sql.find("FROM nb_post_tags") != std::string::npos) ++tag_reads[s.page];
    if (s.sql.find("SELECT view_count FROM nb_posts WHERE id=? AND status=1") != std::string::npos) {
      ++live_count_reads;
    }
  }
  for (const std::string& page : pages) EXPECT_LE(tag_reads[page], 1) << page;
  EXPECT_EQ(tag_reads["/"], 1);
  EXPECT_EQ(live_count_reads, 0);
  // Every post's tags are kept once read, so the same pages again read none.
  const size_t second_round = statements_.size();
  for (const std::string& page : pages) serve(page);
  for (size_t i = second_round; i < statements_.size(); ++i) {
    EXPECT_EQ(statements_[i].sql.find("FROM nb_post_tags"), std::string::npos)
        << statements_[i].page;
  }
}

// Once the page's caches are warm, no statement a thread or post list page runs on every view
// creates a temporary table (a GROUP_CONCAT or JSON_ARRAYAGG does, though EXPLAIN shows none,
// and so does a correlated subquery whose results the server caches per outer row): each is run
// again on one connection between two reads of its Created_tmp_tables. The category page's
// statements also sort nothing on the side.
TEST_F(ListingPlansTest, EveryViewStatementsCreateNoTemporaryTable) {
  const std::vector<std::string> pages{
      "/", "/latest", "/popular", "/board/dev", "/tag/tag3", "/category/tech", "/topic/1/post-1"};
  for (const std::string& page : pages) serve(page);
  statements_.clear();
  for (const std::string& page : pages) serve(page);
  size_t checked = 0;
  for (const Statement& s : statements_) {
    if (withoutEstimateInstruction(s.sql).rfind("SELECT", 0) != 0) continue;
    int64_t created = -1;
    int64_t sorted = -1;
    Error err = DB()->WithTx([&](Tx& tx) -> Error {
      auto status = [&](const char* name) -> int64_t {
        Result<Rows> rows =
            tx.GetAllPrepared(std::string("SHOW SESSION STATUS LIKE '") + name + "'");
        return rows && !rows->empty() ? AsInt64(Col(rows->front(), "Value")) : -1;
      };
      // Every sort on the side counts as a sort by a scan or by a range.
      auto sorts = [&] { return status("Sort_scan") + status("Sort_range"); };
      const int64_t tmp_before = status("Created_tmp_tables");
      const int64_t sorts_before = sorts();
      Result<Rows> rows = tx.GetAllPrepared(s.sql, s.args);
      if (!rows) return rows.error();
      created = status("Created_tmp_tables") - tmp_before;
      sorted = sorts() - sorts_before;
      return {};
    });
    ASSERT_FALSE(err) << s.sql << ": " << err.message();
    ++checked;
    EXPECT_EQ(created, 0) << s.page << "\n  " << s.sql;
    if (s.page.starts_with("/category/")) {
      EXPECT_EQ(sorted, 0) << s.page << "\n  " << s.sql;
    }
  }
  EXPECT_GE(checked, pages.size());
}

// The statements a list page runs on every view leave the optimizer one index to weigh for the
// posts and their tags (it would estimate the rows of every candidate on each execution), and
// those that find a page or read the page's tags take their estimates from index statistics.
TEST_F(ListingPlansTest, ListPagesLeaveTheOptimizerOneIndexPerTable) {
  const std::vector<std::string> pages{"/",          "/latest",        "/popular?sort=top",
                                       "/board/dev", "/category/tech", "/tag/tag3?sort=new"};
  for (const std::string& page : pages) serve(page);
  statements_.clear();
  for (const std::string& page : pages) serve(page);
  const std::vector<std::string> tables{"nb_posts", "nb_post_tags"};
  std::set<std::string> estimated_pages;
  for (const Statement& s : statements_) {
    if (!readsWatched(s.sql, tables)) continue;
    if (s.sql.starts_with(kStatisticsEstimates)) estimated_pages.insert(s.page);
    Result<Rows> plan = DB()->GetAllPrepared(explainOf(s.sql), s.args);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    const std::set<std::string> names = watchedTableNames(s.sql, tables);
    for (const Row& row : *plan) {
      if (!names.count(AsString(Col(row, "table")))) continue;
      const std::string keys = AsString(Col(row, "possible_keys"));
      EXPECT_EQ(keys.find(','), std::string::npos)
          << s.page << "\n  " << s.sql << "\n  " << AsString(Col(row, "table")) << ": " << keys;
    }
  }
  EXPECT_EQ(estimated_pages.size(), pages.size());
}

// The member search cannot use a key to find a substring of a name; it walks the active
// members' search key alone (no member rows), in karma order, and stops at the number shown.
TEST_F(ListingPlansTest, MemberSearchWalksOnlyTheSearchKey) {
  serve("/search?q=Member%201");
  serve("/api/v1/search?q=m2");
  size_t checked = 0;
  for (const Statement& s : statements_) {
    if (s.sql.find("SELECT id FROM nb_users WHERE status=1") == std::string::npos) continue;
    ++checked;
    Result<Rows> plan = DB()->GetAllPrepared("EXPLAIN " + s.sql, s.args);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    for (const Row& row : *plan) {
      if (AsString(Col(row, "select_type")) != "DERIVED") continue;
      const std::string extra = AsString(Col(row, "Extra"));
      EXPECT_EQ(AsString(Col(row, "key")), "idx_status_karma") << s.page;
      EXPECT_NE(extra.find("Using index"), std::string::npos) << s.page << ": " << extra;
      EXPECT_EQ(extra.find("filesort"), std::string::npos) << s.page << ": " << extra;
    }
  }
  EXPECT_EQ(checked, 2u);
}

// The category page's count of recent posts and its boards' subscriptions come from short-lived
// copies: the first view counts along the boards' keys, the next reads nothing for them.
TEST_F(ListingPlansTest, CategoryPageCountsRecentPostsAndSubscriptionsOncePerLifetime) {
  auto counts = [this](size_t from, const std::string& fragment) {
    int found = 0;
    for (size_t i = from; i < statements_.size(); ++i) {
      if (statements_[i].sql.find(fragment) != std::string::npos) ++found;
    }
    return found;
  };
  const std::string recent = "SELECT COUNT(*) FROM nb_posts WHERE board_id IN";
  const std::string subscriptions = "FROM nb_subscriptions";
  serve("/category/tech");
  EXPECT_EQ(counts(0, recent), 1);
  EXPECT_EQ(counts(0, subscriptions), 1);
  const size_t second = statements_.size();
  serve("/category/tech");
  EXPECT_EQ(counts(second, recent), 0);
  EXPECT_EQ(counts(second, subscriptions), 0);
  expectIndexedPlans(2);
}

// A list decides once whether each cover may be shown, and decides again only after a change
// that may take a file away from readers: views in between, and new uses of files (a publish),
// read nothing of the attachments for their covers.
TEST_F(ListingPlansTest, ListsReadTheirCoversOnlyAfterAFileIsTakenAway) {
  ASSERT_FALSE(db_.RunSQL(
      "UPDATE nb_posts SET body = CONCAT('![pic](/attach/c/', id, '.png) text ', id);"
      "INSERT INTO nb_attachments (id, user_id, attach_key, filename, storage_path, public_url, "
      "  mime, ext, status, created_at) "
      "SELECT id, user_id, CONCAT('c/', id, '.png'), 'p.png', CONCAT('attach/c/', id, '.png'), "
      "  CONCAT('/attach/c/', id, '.png'), 'image/png', 'png', 1, 1 FROM nb_posts;"
      "INSERT INTO nb_attachment_refs (attach_id, target_type, target_id, created_at) "
      "  SELECT id, 'post', id, 1 FROM nb_posts;"
      "ANALYZE TABLE nb_attachments, nb_attachment_refs"));
  const std::vector<std::string> pages{"/", "/latest", "/popular", "/board/dev",
                                       "/category/tech", "/tag/tag3", "/topic/7/post-7"};
  const auto coverReads = [this](size_t from) {
    std::map<std::string, int> reads;
    for (size_t i = from; i < statements_.size(); ++i) {
      if (statements_[i].sql.find("SELECT * FROM nb_attachments WHERE public_url IN") !=
          std::string::npos) {
        ++reads[statements_[i].page];
      }
    }
    return reads;
  };
  for (const std::string& page : pages) serve(page);
  EXPECT_GE(coverReads(0)["/"], 1);  // the pins, the featured posts and the feed

  const auto viewAll = [&] {
    const size_t from = statements_.size();
    for (const std::string& page : pages) serve(page);
    return coverReads(from);
  };
  EXPECT_TRUE(viewAll().empty());
  noteFileAccessWidened();  // a use recorded, a post published
  EXPECT_TRUE(viewAll().empty());
  // A list page reads nothing of the attachments at all once its covers are decided.
  {
    const size_t from = statements_.size();
    serve("/");
    serve("/board/dev");
    for (size_t i = from; i < statements_.size(); ++i) {
      EXPECT_EQ(statements_[i].sql.find("nb_attachment"), std::string::npos)
          << statements_[i].page << "\n  " << statements_[i].sql;
    }
  }
  noteFileAccessChanged();  // a trash, a deletion, a purge
  const std::map<std::string, int> again = viewAll();
  EXPECT_GE(again.count("/"), 1u);
  EXPECT_GE(again.count("/board/dev"), 1u);
  EXPECT_TRUE(viewAll().empty());
  serve("/topic/8/post-8");  // listed nowhere yet: its og:image is decided on its first view
  const size_t from = statements_.size();
  serve("/topic/8/post-8");
  EXPECT_TRUE(coverReads(from).empty());
}

// Bodies name images and files by address, and a thread view looks each one up among the
// site's attachments: by index, however many files the site keeps.
TEST_F(ListingPlansTest, ThreadViewsFindLinkedFilesByIndex) {
  ASSERT_FALSE(db_.RunSQL(
      "INSERT INTO nb_attachments (user_id, attach_key, filename, storage_path, public_url, "
      "  mime, ext, created_at) "
      "SELECT 1 + seq % 50, CONCAT('k', seq), CONCAT('f', seq, '.pdf'), "
      "  CONCAT('attachments/2026/', seq, '.pdf'), CONCAT('/attach/2026/', seq, '.pdf'), "
      "  'application/pdf', '.pdf', 1 FROM seq_1_to_3000;"
      "UPDATE nb_posts SET body = '![pic](https://images.example/a.png) "
      "[report](/attach/2026/7.pdf)' WHERE id = 9;"
      "INSERT INTO nb_comments (post_id, user_id, body, status, created_at) "
      "  VALUES (9, 2, 'see [the file](/attach/2026/8.pdf)', 1, 2);"
      "ANALYZE TABLE nb_attachments"));
  serve("/topic/9/post-9");
  size_t checked = 0;
  for (const Statement& st : statements_) {
    if (st.sql.find("FROM nb_attachments WHERE") == std::string::npos) continue;
    ++checked;
    // The rows read, not the estimate: an address with no file must not walk the table.
    Result<Rows> plan = DB()->GetAllPrepared("ANALYZE " + st.sql, st.args);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    for (const Row& row : *plan) {
      const Value& read = Col(row, "r_rows");
      const double rows_read =
          read.is_number() ? read.get<double>() : read.is_null() ? 0 : std::stod(AsString(read));
      EXPECT_LE(rows_read, 10.0)
          << st.sql << "\n  " << AsString(Col(row, "type")) << " key=" << AsString(Col(row, "key"));
    }
  }
  EXPECT_GE(checked, 2u);
}

// The post search scans under its own time limit and keeps nothing but each match's id; the
// shown columns, author and board are read by key for the matches alone.
TEST_F(ListingPlansTest, PostSearchScansForIdsUnderItsTimeLimit) {
  serve("/search?q=zzz-no-such-word");
  serve("/api/v1/search?q=body&limit=5");
  size_t checked = 0;
  for (const Statement& s : statements_) {
    if (!readsWatched(s.sql, kContentTables) || s.sql.find("LIKE ?") == std::string::npos) continue;
    ++checked;
    EXPECT_EQ(s.time_limit, detail::kSearchTimeLimit) << s.page;
    Result<Rows> plan = DB()->GetAllPrepared("EXPLAIN " + s.sql, s.args);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    for (const Row& row : *plan) {
      const std::string table = AsString(Col(row, "table"));
      const std::string type = AsString(Col(row, "type"));
      if (AsString(Col(row, "select_type")) == "DERIVED") {
        EXPECT_EQ(table, "nb_posts") << s.page;
      } else if (table == "p" || table == "u" || table == "b") {
        EXPECT_EQ(type, "eq_ref") << s.page << ": " << table << " read by " << type;
      }
    }
  }
  EXPECT_EQ(checked, 2u);
}

// The console's dashboard and statistics page: today's counts from local midnight and the
// per-day series over the last 7 or 30 days.
TEST_F(ListingPlansTest, ConsoleDashboardCountsThroughIndexes) {
  ASSERT_FALSE(db_.RunSQL(
      "UPDATE nb_posts SET created_at = UNIX_TIMESTAMP() - id * 60 WHERE id <= 40;"
      "UPDATE nb_comments SET created_at = UNIX_TIMESTAMP() - id * 60 WHERE id <= 200;"
      "ANALYZE TABLE nb_posts, nb_comments"));
  const std::string operator_cookie = operatorCookie();
  for (const char* page : {"/admin", "/admin/stats?period=7days", "/admin/stats?period=30days"}) {
    serve(page, operator_cookie);
  }
  expectIndexedPlans(3);
}

// The groups and ads screens read their own small tables and never the posts or comments.
TEST_F(ListingPlansTest, ConsoleGroupAndAdScreensLeavePostsAndCommentsAlone) {
  const std::string operator_cookie = operatorCookie();
  for (const char* page : {"/admin/groups", "/admin/ads"}) serve(page, operator_cookie);
  for (const Statement& s : statements_) {
    EXPECT_FALSE(readsWatched(s.sql, kContentTables)) << s.page << "\n  " << s.sql;
  }
}

// The console's attachment list and storage page read the attachment tables and settings only.
TEST_F(ListingPlansTest, ConsoleAttachmentScreensLeavePostsAndCommentsAlone) {
  const std::string operator_cookie = operatorCookie();
  for (const char* page : {"/admin/attachments", "/admin/attachments?user=user1&driver=local",
                           "/admin/attach-storage"}) {
    serve(page, operator_cookie);
  }
  for (const Statement& s : statements_) {
    EXPECT_FALSE(readsWatched(s.sql, kContentTables)) << s.page << "\n  " << s.sql;
  }
}

// The console's member list, page by page and under each filter: newest first along the
// primary key or a key that holds it, its LIMIT applied early, never sorted on the side. (The text
// search matches substrings and is exempt like the post search.)
TEST_F(ListingPlansTest, ConsoleMemberListThroughIndexes) {
  ASSERT_FALSE(db_.RunSQL(
      "UPDATE nb_users SET status = 2 WHERE id % 97 = 0;"
      "UPDATE nb_users SET gid = 6 WHERE id % 10 = 0;"
      "ANALYZE TABLE nb_users"));
  forbid_filesort_ = true;
  const std::string operator_cookie = operatorCookie();
  for (const char* page : {"/admin/users", "/admin/users?page=3", "/admin/users?page=99",
                           "/admin/users?status=2", "/admin/users?gid=6",
                           "/admin/users?gid=6&status=1", "/admin/users?q=user1"}) {
    serve(page, operator_cookie);
  }
  expectIndexedPlans(6, kMemberTables);
}

// The console's structure screens list boards, categories, tags and announcements; should any of
// them come to read posts or comments, those reads are held to the same rule.
TEST_F(ListingPlansTest, ConsoleStructureListsThroughIndexes) {
  const std::string operator_cookie = operatorCookie();
  for (const char* page : {"/admin/boards", "/admin/categories", "/admin/tags?page=2&page_size=20",
                           "/admin/announcements", "/admin/site-pages"}) {
    serve(page, operator_cookie);
  }
  expectIndexedPlans(0);
}

// The console's posts page under each of its filters and pages, and the trash.
TEST_F(ListingPlansTest, ConsolePostsAndTrashListsReadThroughIndexes) {
  const std::string operator_cookie = operatorCookie();
  for (const char* page :
       {"/admin/posts", "/admin/posts?page=40", "/admin/posts?status=0", "/admin/posts?status=1",
        "/admin/posts?board_id=2&page=3", "/admin/posts?featured=1", "/admin/posts?featured=0",
        "/admin/posts?post_type=link", "/admin/posts?board_id=1&status=1&post_type=text",
        "/admin/trash", "/admin/trash?tab=attach"}) {
    serve(page, operator_cookie);
  }
  expectIndexedPlans(10);
}

// The feed-pool inspector's pool, page by page and per board: read along the hot-score indexes
// in their order, the bodies fetched only for the rows shown.
TEST_F(ListingPlansTest, FeedPoolReadsAlongTheHotIndexes) {
  forbid_filesort_ = true;
  const std::string operator_cookie = operatorCookie();
  for (const char* page :
       {"/admin/feed-pool", "/admin/feed-pool?page=40&page_size=100",
        "/admin/feed-pool?pool=board&board_id=2", "/admin/feed-pool?pool=board&board_id=2&page=5",
        "/admin/feed-pool?q=77"}) {
    serve(page, operator_cookie);
  }
  expectIndexedPlans(12);
}

// The site-fit report and the author insights of the member centre over a busy week.
TEST_F(ListingPlansTest, SiteFitAndAuthorInsightsReadThroughIndexes) {
  ASSERT_FALSE(db_.RunSQL(
      "UPDATE nb_posts SET created_at = UNIX_TIMESTAMP() - id * 60 WHERE id <= 400;"
      "ANALYZE TABLE nb_posts"));
  const std::string operator_cookie = operatorCookie();
  for (const char* page : {"/admin/feed-pool?tab=fit", "/admin/feed-pool?tab=fit&days=30"}) {
    serve(page, operator_cookie);
  }
  const std::string member = memberCookie(1);
  for (const char* page : {"/user/insights", "/user"}) serve(page, member);
  expectIndexedPlans(10);
}

// The console's distribution log joins each task's post by its key, one page at a time, and a
// member's status looks up their own post by its key.
TEST_F(ListingPlansTest, DistributionLogReadsPostsByKey) {
  ASSERT_FALSE(db_.RunSQL(
      "INSERT INTO nb_dist_tasks (user_id, post_id, platforms, ip, created_at) "
      "  SELECT 1 + seq % 300, 1 + seq % 6000, 'juejin,csdn', '203.0.113.7', 1699000000 + seq "
      "  FROM seq_1_to_2000;"
      "INSERT INTO nb_dist_results (task_id, platform, status, finished_at) "
      "  SELECT seq, 'juejin', IF(seq % 3 = 0, 'failed', 'ok'), 1699000100 + seq "
      "  FROM seq_1_to_2000;"
      "ANALYZE TABLE nb_dist_tasks, nb_dist_results"));
  const std::string operator_cookie = operatorCookie();
  for (const char* page : {"/api/v1/admin/dist/logs", "/api/v1/admin/dist/logs?page=40&size=50",
                           "/api/v1/admin/dist/stats?days=90"}) {
    serve(page, operator_cookie);
  }
  serve("/api/v1/dist/status?post_id=5", memberCookie(6));
  expectIndexedPlans(3);
}

}  // namespace
