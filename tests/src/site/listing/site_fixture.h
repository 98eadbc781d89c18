/*
 * Gives the page and listing tests a common way to work: seed rows with the add helpers, which
 * return the new ids, build a request with get, and pass it to a handler or to the listing.
 * PostSpec carries a post's columns into addPost, and ids reduces the resulting rows to a list
 * whose order can be compared. A class that overrides SetUp has to call this one before it adds
 * anything, since the helpers need the database.
 */
#pragma once
// A fresh database from the installation script, an App with the real templates and language
// packs, a fixed clock, and helpers to add members, boards, posts, tags, blocks and
// subscriptions. Requests are built by hand and handed to the handlers.
#include <string>
#include <vector>

#include "tests/support/forum_fixture.h"

namespace nb::site_test {

// The defaults describe an ordinary live post on board 1, so a test names just the fields it is
// about. Designated initialisers must follow the order of these fields, so moving one breaks the
// calls that use it.
struct PostSpec {
  int64_t board = 1;
  int64_t user = 0;
  std::string body = "body text";
  int64_t status = 1;
  int64_t score = 0;
  double hot = 0;
  int64_t created = 1'000;
  int64_t sticky = 0;
  std::string scope = "";
  int64_t until = 0;
  int64_t featured = 0;
  std::string title = "A title";
};

class SiteTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    // A fatal failure in a called function leaves only that function. The macro makes this one
    // return too, so no templates are loaded on top of a failed set-up.
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(loadSiteTemplates());
  }

  int64_t addUser(const std::string& name) {
    // The slug is given in capitals so that a test can see how it comes out.
    return insertMember(name, {{"password", "secret-hash"},
                               {"profile_slug", "PS_" + name},
                               {"avatar", "/static/a.png"},
                               {"created_at", 1}});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1) {
    return insertBoard(slug, {{"status", status}, {"category_id", 1}});
  }
  int64_t addPost(const PostSpec& p) {
    return insertPost({{"user_id", p.user},
                       {"board_id", p.board},
                       {"status", p.status},
                       {"title", p.title},
                       {"slug", "a-slug"},
                       {"body", p.body},
                       {"score", p.score},
                       {"hot_score", p.hot},
                       {"created_at", p.created},
                       {"sticky", p.sticky},
                       {"sticky_scope", p.scope},
                       {"sticky_until", p.until},
                       {"is_featured", p.featured}});
  }
  int64_t addTag(const std::string& slug, int64_t status = 1) {
    return insertTag(slug, "Tag " + slug, status);
  }
  void block(int64_t user, int64_t blocked) {
    insert("INSERT INTO nb_blocks (user_id, blocked_user_id) VALUES (?,?)", {user, blocked});
  }
  void subscribe(int64_t user, int64_t board) {
    insert("INSERT INTO nb_subscriptions (user_id, board_id) VALUES (?,?)", {user, board});
  }

  static http::Request get(const std::string& path, const std::string& query = "",
                           const std::string& cookie = "") {
    http::Request req = newRequest("GET", path, cookie);
    // The query goes in without a question mark, as in "sort=new".
    req.raw_query = query;
    req.headers.set("Host", "forum.test");
    return req;
  }

  static std::vector<int64_t> ids(const Rows& rows) {
    std::vector<int64_t> out;
    // The order of the rows is kept.
    for (const Row& row : rows) out.push_back(AsInt64(Col(row, "id")));
    return out;
  }
};

}  // namespace nb::site_test
