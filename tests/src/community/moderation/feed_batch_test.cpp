// Moderators acting on many posts of the feed at once.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <string>

#include "community/moderation/moderation.h"
#include "tests/src/posts/stickies/forum_fixture.h"

namespace nb::forum_test {
namespace {

// Sends batches to the feed-batch path through apiModAction, each with its own session and CSRF
// token, and checks the reply together with the posts, notices and log rows. A batch is either
// refused as a whole or judged post by post; in the second case the reply lists one result for
// each id, in the order of the request. SetUp makes mod_ a moderator of own_ and second_ but not
// of foreign_, while admin_ gets no moderator row. The tests for moving, pinning and featuring
// depend on that split.
class FeedBatchTest : public ForumTest {
 protected:
  void SetUp() override {
    ForumTest::SetUp();
    author_ = addUser("author");
    mod_ = addUser("mod");
    admin_ = addUser("admin", 1);
    own_ = addBoard("own");
    second_ = addBoard("second");
    foreign_ = addBoard("foreign");
    makeModerator(mod_, own_);
    makeModerator(mod_, second_);
  }
  // Issues a new session on each call, so one test can switch between users freely. The op, ids
  // and _csrf fields are set after extra is passed in and replace fields of the same name there.
  Reply batch(int64_t user_id, const std::string& op, const std::string& ids,
              http::Values extra = {}, const std::string& method = "POST") {
    SessionPtr session = issue(kSessionKindUser, user_id, "u" + std::to_string(user_id));
    extra["op"] = {op};
    extra["ids"] = {ids};
    extra["_csrf"] = {session->CSRF};
    http::Request req = request(method, "/api/v1/mod/feed-batch", extra, cookieFor(*session));
    http::Response res;
    apiModAction(*app_, req, res);
    return parse(res);
  }
  // Joins the ids with commas and no spaces, so 3 and 5 give "3,5". An empty list gives an empty
  // string.
  static std::string ids(std::initializer_list<int64_t> list) {
    std::string out;
    for (int64_t id : list) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }
  // Builds one expected entry of the results array. Without a reason the entry says "changed" and
  // has no reason key at all, so a reply that added an empty reason would not compare equal.
  static Value item(int64_t id, const std::string& reason = "") {
    if (reason.empty()) return {{"id", id}, {"result", "changed"}};
    return {{"id", id}, {"result", "skipped"}, {"reason", reason}};
  }
  std::string text(const std::string& sql) { return AsString(one(sql)); }

  int64_t author_ = 0, mod_ = 0, admin_ = 0, own_ = 0, second_ = 0, foreign_ = 0;
};

TEST_F(FeedBatchTest, ModeratorActsOnlyOnPostsOfOwnBoards) {
  const int64_t mine = addPost(own_, author_);
  const int64_t theirs = addPost(foreign_, author_);
  const int64_t scheduled = addPost(own_, author_, {}, 2);
  const int64_t also_mine = addPost(second_, author_);

  // Five ids cover two changes and three different reasons to skip. Skipped posts do not spoil the
  // batch: the reply is still ok, and its message counts 2 handled and 3 skipped.
  Reply reply = batch(mod_, "delete", ids({mine, theirs, 99999, scheduled, also_mine}));
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), "已处理 2 篇，跳过 3 篇");
  EXPECT_EQ(reply.data()["results"],
            (Value{item(mine), item(theirs, "not_moderator"), item(99999, "not_found"),
                   item(scheduled, "not_live"), item(also_mine)}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE status = 0 AND trashed_by = 'moderator'"),
            2);
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(theirs)), 1);
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(scheduled)), 2);
  // Notices and log rows are written for each changed post, not for each batch: two of each here,
  // and none for the three skipped ids.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices WHERE kind = 'mod' AND ref_url = '/' AND "
                  "user_id = " +
                  std::to_string(author_)),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'feed_batch_delete' AND "
                  "note = '' AND admin_id = " +
                  std::to_string(mod_)),
            2);
}

TEST_F(FeedBatchTest, PlainMemberChangesNothing) {
  const int64_t member = addUser("member");
  const int64_t post = addPost(own_, author_);
  Reply reply = batch(member, "delete", ids({post}));
  // When not a single post changes, the code is 400, yet the reply still carries the results that
  // say why.
  EXPECT_EQ(reply.code(), 400);
  EXPECT_EQ(reply.message(), en("api.t177"));
  EXPECT_EQ(reply.data()["results"], (Value{item(post, "not_moderator")}));
  EXPECT_EQ(count("SELECT status FROM nb_posts"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices"), 0);

  // Featuring is refused for the whole request with 403, where delete above gave a reason for each
  // post.
  Reply feature = batch(member, "feature", ids({post}));
  EXPECT_EQ(feature.code(), 403);
  EXPECT_EQ(feature.message(), en("api.t175"));
}

TEST_F(FeedBatchTest, Refusals) {
  const int64_t post = addPost(own_, author_);
  // The closed board is not moderated by mod_ either. The expected answer is 400 and not 403, so
  // the state of the target board is checked before the rights on it.
  const int64_t closed = addBoard("closed", 0);
  std::string fifty_one;
  // The text ends in a comma after 51, and the expected answer is still the one for too many ids,
  // not the one for a bad id.
  for (int i = 1; i <= 51; ++i) fifty_one += std::to_string(i) + ",";
  const std::string one_id = std::to_string(post);
  // The method comes last and defaults to POST, so only the row that tests GET has to name it.
  const struct {
    std::string op, ids;
    http::Values extra;
    int code;
    std::string message;
    std::string method = "POST";
  } cases[] = {
      {"delete", one_id, {}, 405, en("api.t055"), "GET"},
      {"delete", "", {}, 400, en("api.s592")},
      {"delete", one_id + ",x", {}, 400, fmt::sprintf(en("api.batch_bad_id"), "x")},
      {"delete", fifty_one, {}, 400, en("api.t174")},
      {"purge", one_id, {}, 400, en("api.t024")},
      {"sticky_global", one_id, {}, 403, en("api.t175")},
      {"unfeature", one_id, {}, 403, en("api.t175")},
      {"move", one_id, {}, 400, en("js.s224")},
      {"move", one_id, {{"board_id", {"abc"}}}, 400, en("js.s224")},
      {"move", one_id, {{"board_id", {std::to_string(closed)}}}, 400, en("api.s603")},
      {"move", one_id, {{"board_id", {"99999"}}}, 400, en("api.s603")},
      {"move", one_id, {{"board_id", {std::to_string(foreign_)}}}, 403, en("api.t176")},
  };
  // The cases run one after another on the same post. That works only because none of them may
  // change it, which the two counts after the loop confirm.
  for (const auto& c : cases) {
    Reply reply = batch(mod_, c.op, c.ids, c.extra, c.method);
    EXPECT_EQ(reply.code(), c.code) << c.op << " " << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
  EXPECT_EQ(count("SELECT board_id FROM nb_posts"), own_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
  // Fifty ids are accepted.
  std::string fifty = one_id;
  // Adds 49 ids that do not exist to the one real post, which makes exactly 50. The one change is
  // enough for an ok reply.
  for (int i = 1; i < 50; ++i) fifty += "," + std::to_string(100000 + i);
  EXPECT_TRUE(batch(mod_, "delete", fifty).ok());
}

TEST_F(FeedBatchTest, MoveBetweenModeratedBoardsUnpins) {
  const int64_t a = addPost(own_, author_, Pin{1, "board", 0, clock_});
  const int64_t b = addPost(second_, author_);
  const int64_t elsewhere = addPost(foreign_, author_);
  // Moving needs rights on the board a post leaves as well as on the target: elsewhere is skipped
  // although second_ is moderated. Post b already lies in the target and is skipped too.
  Reply reply =
      batch(mod_, "move", ids({a, b, elsewhere}), {{"board_id", {std::to_string(second_)}}});
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.data()["results"],
            (Value{item(a), item(b, "same_board"), item(elsewhere, "not_moderator")}));
  // The three columns are joined by slashes. With a target board of id 2 the text is "2/0/", where
  // nothing after the last slash means that the pin's scope was cleared.
  EXPECT_EQ(text("SELECT CONCAT(board_id, '/', sticky, '/', sticky_scope) FROM nb_posts WHERE "
                 "id = " +
                 std::to_string(a)),
            std::to_string(second_) + "/0/");
  // The log note keeps both boards as "from->to", so the origin of the post can still be found
  // after the move.
  EXPECT_EQ(text("SELECT note FROM nb_mod_logs WHERE action = 'feed_batch_move'"),
            std::to_string(own_) + "->" + std::to_string(second_));
  EXPECT_EQ(count("SELECT board_id FROM nb_posts WHERE id = " + std::to_string(elsewhere)),
            foreign_);
}

TEST_F(FeedBatchTest, PinsFillTheBoardLimitAndGlobalPinsNeedTheAdministrator) {
  // With a limit of 2 and one post already pinned, a single place is left. The ids are handled in
  // order, so a takes it and b and c find the board full.
  setSetting("sticky_max", "2");
  addPost(own_, author_, Pin{1, "board", 0, clock_});
  const int64_t a = addPost(own_, author_);
  const int64_t b = addPost(own_, author_);
  const int64_t c = addPost(own_, author_);
  Reply pinned = batch(mod_, "sticky", ids({a, b, c}));
  ASSERT_TRUE(pinned.ok()) << pinned.body;
  EXPECT_EQ(pinned.message(), "已处理 1 篇，跳过 2 篇");
  EXPECT_EQ(pinned.data()["results"],
            (Value{item(a), item(b, "sticky_full"), item(c, "sticky_full")}));
  // The request names no duration, and the pin ends 168 hours, or 604800 seconds, after clock_.
  EXPECT_EQ(count("SELECT sticky_until FROM nb_posts WHERE id = " + std::to_string(a)),
            clock_ + 168 * 3600);

  // The post lies in a board mod_ moderates, but a global pin is still out of a moderator's reach.
  // The administrator can lift it without a moderator row, and the log note records the scope of
  // the lifted pin.
  const int64_t global = addPost(own_, author_, Pin{1, "global", 0, clock_});
  Reply by_mod = batch(mod_, "unsticky", ids({global}));
  EXPECT_EQ(by_mod.code(), 400);
  EXPECT_EQ(by_mod.data()["results"], (Value{item(global, "global_pin")}));
  Reply by_admin = batch(admin_, "unsticky", ids({global}));
  ASSERT_TRUE(by_admin.ok()) << by_admin.body;
  EXPECT_EQ(text("SELECT note FROM nb_mod_logs WHERE action = 'feed_batch_unsticky'"), "global");
}

TEST_F(FeedBatchTest, AdministratorFeaturesAnyBoardsPosts) {
  const int64_t a = addPost(foreign_, author_);
  const int64_t featured = addPost(own_, author_);
  // Sets the flag directly in the table, so the batch finds a post that is featured before it
  // starts.
  exec("UPDATE nb_posts SET is_featured = 1 WHERE id = " + std::to_string(featured));
  // Post a is in foreign_ and the other in own_, and admin_ moderates neither. The second is
  // skipped only because it is featured already.
  Reply reply = batch(admin_, "feature", ids({a, featured}));
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.data()["results"], (Value{item(a), item(featured, "already_featured")}));
  EXPECT_EQ(text("SELECT CONCAT(is_featured, '/', featured_by) FROM nb_posts WHERE id = " +
                 std::to_string(a)),
            "1/" + std::to_string(admin_));
}

}  // namespace
}  // namespace nb::forum_test
