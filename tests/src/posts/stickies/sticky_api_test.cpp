// The moderator and console pin endpoints.
#include <gtest/gtest.h>

#include "posts/stickies/stickies.h"
#include "tests/src/posts/stickies/forum_fixture.h"

namespace nb::forum_test {
namespace {

// Calls the pin handlers directly, with no router in between. The moderator and console setters
// take the session as an argument, the moderator list reads it from the request's cookie, and the
// console list is given none. The tests check the reply and, in many cases, the stored row as
// well.
class StickyAPITest : public ForumTest {
 protected:
  void SetUp() override {
    // The base has to run first: the members, the board and the sessions below are made in the
    // database it sets up.
    ForumTest::SetUp();
    author_ = addUser("author");
    board_ = addBoard("b1");
    mod_ = addUser("mod");
    // mod_ gets rights in b1 alone, which the tests that use a second board rely on; author_
    // merely owns the posts.
    makeModerator(mod_, board_);
    mod_session_ = issue(kSessionKindUser, mod_, "mod");
    admin_session_ = issue(kSessionKindAdmin, 1, "admin");
  }
  Reply modSticky(http::Values form, const Session& member) {
    http::Request req = request("POST", "/api/v1/mod/sticky", form);
    http::Response res;
    apiModSticky(*app_, req, res, member);
    return parse(res);
  }
  Reply adminBatch(http::Values form) {
    http::Request req = request("POST", "/api/v1/admin/sticky/batch", form);
    http::Response res;
    apiAdminStickyBatch(*app_, req, res, *admin_session_);
    return parse(res);
  }
  Reply adminList(http::Values query) {
    http::Request req = request("GET", "/api/v1/admin/stickies", query);
    http::Response res;
    apiAdminStickies(*app_, req, res);
    return parse(res);
  }
  static std::vector<int64_t> itemIDs(const Reply& reply) {
    std::vector<int64_t> out;
    for (const Value& item : reply.data()["items"]) out.push_back(AsInt64(item["id"]));
    return out;
  }

  int64_t author_ = 0, board_ = 0, mod_ = 0;
  SessionPtr mod_session_, admin_session_;
};

TEST_F(StickyAPITest, ModeratorPinsInOwnBoardOnly) {
  const int64_t post = addPost(board_, author_);
  const int64_t elsewhere = addPost(addBoard("b2"), author_);
  const std::string id = std::to_string(post);

  Reply pinned = modSticky({{"post_id", {id}}, {"action", {"set"}}}, *mod_session_);
  ASSERT_TRUE(pinned.ok()) << pinned.body;
  EXPECT_EQ(pinned.message(), "已更新置顶");
  EXPECT_EQ(count("SELECT sticky_by FROM nb_posts WHERE id = " + id), mod_);

  // An unknown post gives 404, a post of another board 403. In the last row the scope is trimmed
  // before it is judged, so the spaces do not hide a request for a site-wide pin.
  const struct {
    http::Values form;
    int code;
    std::string message;
  } refusals[] = {
      {{{"post_id", {"9999"}}, {"action", {"set"}}}, 404, en("api.s408")},
      {{{"post_id", {std::to_string(elsewhere)}}, {"action", {"set"}}}, 403, en("api.t196")},
      {{{"post_id", {id}}, {"action", {"set"}}, {"scope", {" global "}}}, 403, en("api.t175")},
  };
  for (const auto& c : refusals) {
    Reply reply = modSticky(c.form, *mod_session_);
    EXPECT_EQ(reply.code(), c.code) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
}

TEST_F(StickyAPITest, ModeratorClearsASiteWidePinOfTheirBoard) {
  // A moderator may not set this scope, as the refusals above show, but may take such a pin off a
  // post in their own board.
  const int64_t post = addPost(board_, author_, Pin{1, "global", 0, clock_});
  Reply reply =
      modSticky({{"post_id", {std::to_string(post)}}, {"action", {"clear"}}}, *mod_session_);
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(count("SELECT sticky FROM nb_posts WHERE id = " + std::to_string(post)), 0);
}

TEST_F(StickyAPITest, CommunityAdministratorPinsSiteWideAnywhere) {
  const int64_t admin = addUser("admin", 1);
  // This is an ordinary user session, not a console one. The right to pin comes from the member's
  // name and group, so no makeModerator call is needed for b2.
  SessionPtr session = issue(kSessionKindUser, admin, "admin");
  const int64_t post = addPost(addBoard("b2"), author_);
  Reply reply = modSticky(
      {{"post_id", {std::to_string(post)}}, {"action", {"set"}}, {"scope", {"global"}}}, *session);
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.data()["scope"], "global");
}

TEST_F(StickyAPITest, ModeratorChangesAreRateLimited) {
  const int64_t post = addPost(board_, author_);
  const http::Values form{{"post_id", {std::to_string(post)}}, {"action", {"clear"}}};
  // Clearing a post that has no pin succeeds and still uses up the allowance: 30 calls pass and
  // the 31st gets 429.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(modSticky(form, *mod_session_).ok()) << i;
  Reply limited = modSticky(form, *mod_session_);
  EXPECT_EQ(limited.code(), 429);
  EXPECT_EQ(limited.message(), en("api.t119"));
}

TEST_F(StickyAPITest, ModeratorListNeedsASession) {
  addPost(board_, author_, Pin{1, "board", 0, clock_});
  http::Request signed_out = request("GET", "/api/v1/mod/stickies", {});
  http::Response res;
  apiModStickies(*app_, signed_out, res);
  EXPECT_EQ(parse(res).code(), 401);

  http::Request req = request("GET", "/api/v1/mod/stickies", {}, cookieFor(*mod_session_));
  http::Response listed;
  apiModStickies(*app_, req, listed);
  Reply reply = parse(listed);
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.data()["items"].size(), 1u);
  EXPECT_EQ(reply.message(), "");
}

TEST_F(StickyAPITest, BatchReportsEachPost) {
  const int64_t a = addPost(board_, author_);
  const int64_t hidden = addPost(board_, author_, {}, 0);
  const int64_t b = addPost(board_, author_);
  // The space before an id is tolerated, and x is dropped without an entry in fail. The hidden
  // post has a valid id and is reported there, while the posts around it are still pinned.
  const std::string list =
      std::to_string(a) + ", " + std::to_string(hidden) + ",x," + std::to_string(b);
  Reply reply = adminBatch({{"post_ids", {list}}, {"op", {"sticky"}}});
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.data()["ok_ids"], (Value{a, b}));
  EXPECT_EQ(reply.data()["fail"], (Value{Value{{"id", hidden}, {"reason", "帖子不存在"}}}));
  EXPECT_EQ(reply.data()["count"], 2);
  EXPECT_EQ(reply.message(), "2 posts updated");
  // With no scope or duration in the form, a batch pin is for the board and ends after 168 hours,
  // which is seven days.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE sticky = 1 AND sticky_scope = 'board' "
                  "AND sticky_until = " +
                  std::to_string(clock_ + 168 * 3600)),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'sticky_set' AND admin_id = 1"),
            2);

  // The list may also come as ids instead of post_ids, and the next test sends a single id.
  Reply cleared = adminBatch({{"ids", {std::to_string(a)}}, {"op", {"unsticky"}}});
  ASSERT_TRUE(cleared.ok()) << cleared.body;
  EXPECT_EQ(count("SELECT sticky FROM nb_posts WHERE id = " + std::to_string(a)), 0);
}

TEST_F(StickyAPITest, BatchRefusals) {
  std::string fifty_one;
  // The size is judged before the posts are looked up: with no visible post among them, these ids
  // would otherwise end in the t198 message instead of t197.
  for (int i = 1; i <= 51; ++i) fifty_one += std::to_string(i) + ",";
  const int64_t hidden = addPost(board_, author_, {}, 0);
  const struct {
    http::Values form;
    std::string message;
  } cases[] = {
      {{{"op", {"sticky"}}}, en("api.t051")},
      {{{"post_ids", {"0,-2,x"}}, {"op", {"sticky"}}}, en("api.t051")},
      {{{"post_ids", {fifty_one}}, {"op", {"sticky"}}}, en("api.t197")},
      {{{"id", {std::to_string(hidden)}}, {"op", {"sticky"}}}, en("api.t198")},
  };
  // Zero, negative and non-numeric ids are dropped, which leaves an empty list and the same
  // message as sending no ids. A batch in which no post succeeds is an error, not a success with a
  // fail list.
  for (const auto& c : cases) {
    Reply reply = adminBatch(c.form);
    EXPECT_EQ(reply.code(), 400) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
}

TEST_F(StickyAPITest, ConsoleSinglePinAllowsSiteWide) {
  const int64_t post = addPost(board_, author_);
  http::Request req =
      request("POST", "/api/v1/admin/sticky",
              {{"post_id", {std::to_string(post)}}, {"action", {"set"}}, {"scope", {"global"}}});
  http::Response res;
  apiAdminSticky(*app_, req, res, *admin_session_);
  Reply reply = parse(res);
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(count("SELECT sticky_by FROM nb_posts WHERE id = " + std::to_string(post)), 1);
}

TEST_F(StickyAPITest, ConsoleListFilters) {
  const int64_t other_board = addBoard("b2", 0);  // listed whatever the board's status
  const int64_t global_soon = addPost(board_, author_, Pin{1, "global", clock_ + 3600, 1});
  // The expiring filter reaches 604800 seconds, seven days, ahead with the end included: this post
  // is in, and the next, one second later, is out. A pin with until 0 has no end and does not
  // count as expiring.
  const int64_t board_week = addPost(board_, author_, Pin{1, "board", clock_ + 604800, 1});
  const int64_t board_later = addPost(other_board, author_, Pin{1, "board", clock_ + 604801, 1});
  const int64_t forever = addPost(board_, author_, Pin{1, "board", 0, 5});
  addPost(board_, author_, Pin{1, "board", clock_ - 1, 1});  // ended

  // The ended pin appears in none of the lists, even the unfiltered one. An unknown scope is
  // ignored, and scope and expiring narrow the list together. The ids are compared in order, so
  // the sorting is checked too.
  const struct {
    http::Values query;
    std::vector<int64_t> ids;
  } cases[] = {
      {{}, {forever, global_soon, board_week, board_later}},
      {{{"scope", {"global"}}}, {global_soon}},
      {{{"scope", {"anything"}}}, {forever, global_soon, board_week, board_later}},
      {{{"board_id", {std::to_string(other_board)}}}, {board_later}},
      {{{"expiring", {"1"}}}, {global_soon, board_week}},
      {{{"scope", {"board"}}, {"expiring", {"1"}}}, {board_week}},
  };
  for (const auto& c : cases) {
    Reply reply = adminList(c.query);
    ASSERT_TRUE(reply.ok()) << reply.body;
    EXPECT_EQ(itemIDs(reply), c.ids) << http::encodeValues(c.query);
  }
}

}  // namespace
}  // namespace nb::forum_test
