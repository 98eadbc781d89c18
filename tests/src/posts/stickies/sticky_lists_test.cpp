// Decoration of listed rows and the public, moderator and console listings.
#include <gtest/gtest.h>

#include "posts/stickies/stickies.h"
#include "tests/src/posts/stickies/forum_fixture.h"

namespace nb::forum_test {
namespace {

// Checks what decorateStickyRows makes of a listed row, and which pins the site-wide, board and
// moderator listings return and in what order. The decoration test feeds hand-made rows, while the
// listing tests add posts through the fixture and compare the returned ids. Ids are compared in
// sequence, so a wrong order fails as much as a wrong choice of posts. Start times are set
// relative to clock_ to make the expected order plain.
class StickyListsTest : public ForumTest {
 protected:
  void SetUp() override {
    ForumTest::SetUp();
    author_ = addUser("author");
    board_ = addBoard("b1");
  }
  static std::vector<int64_t> ids(const Rows& rows) {
    std::vector<int64_t> out;
    for (const Row& row : rows) out.push_back(AsInt64(row["id"]));
    return out;
  }
  // Takes the start before the end, the reverse of Pin's own order, because most listing tests
  // care about the start. Leaving out until gives a pin without an end.
  Pin pinAt(const std::string& scope, int64_t at, int64_t until = 0) {
    return Pin{1, scope, until, at};
  }
  int64_t author_ = 0;
  int64_t board_ = 0;
};

// A pin that has ended, has an unknown scope or is switched off must lose flag, scope, badge and
// end together, so a page cannot show half a pin. An empty scope is shown as "board".
TEST_F(StickyListsTest, DecorationFollowsThePinRule) {
  const struct {
    int64_t sticky;
    std::string scope;
    int64_t until;
    int effective;
    std::string shown_scope, badge;
  } cases[] = {
      {1, "", 0, 1, "board", "置顶"},
      {1, "board", clock_ + 1, 1, "board", "置顶"},
      {1, "global", 0, 1, "global", "全站置顶"},
      {1, "global", clock_, 0, "", ""},
      {1, "region", 0, 0, "", ""},
      {0, "board", 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    // image_count is given as text and must come out as the number 2. The body holds both markup
    // and an image, from which the excerpt "Hi" and the cover are taken.
    Rows rows{Row{{"id", 5},
                  {"sticky", c.sticky},
                  {"sticky_scope", c.scope},
                  {"sticky_until", c.until},
                  {"body", "**Hi** <img src=\"https://img.test/c.png\">"},
                  {"image_count", "2"},
                  {"username", "u"}}};
    decorateStickyRows(rows);
    const Row& row = rows[0];
    EXPECT_EQ(row["sticky"], c.effective) << c.scope;
    EXPECT_EQ(row["sticky_effective"], c.effective) << c.scope;
    EXPECT_EQ(row["sticky_scope"], c.shown_scope) << c.scope;
    EXPECT_EQ(row["sticky_badge"], c.badge) << c.scope;
    EXPECT_EQ(row["sticky_until"], c.effective ? c.until : 0) << c.scope;
    EXPECT_EQ(row["excerpt"], "Hi");
    EXPECT_EQ(row["cover_url"], "https://img.test/c.png");
    EXPECT_EQ(row["image_count"], 2);
    EXPECT_EQ(row["author_name"], "u");
    EXPECT_TRUE(row["tags"].is_array());
  }
}

// A query may leave out the body; the row then gets an empty excerpt and no cover_url key at all,
// rather than an empty one.
TEST_F(StickyListsTest, RowsWithoutBodyGetEmptyExcerptAndNoCover) {
  Rows rows{Row{{"id", 5}, {"sticky", 1}, {"sticky_scope", "board"}, {"sticky_until", 0}}};
  decorateStickyRows(rows);
  EXPECT_EQ(rows[0]["excerpt"], "");
  EXPECT_FALSE(rows[0].contains("cover_url"));
  EXPECT_EQ(rows[0]["image_count"], 0);
}

// Newest start comes first. The ended, hidden and closed-board pins all have later starts than the
// two expected ones, so any that slipped through would lead the list.
TEST_F(StickyListsTest, GlobalListShowsOnlyLiveSiteWidePins) {
  const int64_t older = addPost(board_, author_, pinAt("global", clock_ - 50));
  const int64_t newer = addPost(board_, author_, pinAt("global", clock_ - 10));
  addPost(board_, author_, pinAt("board", clock_ - 5));
  addPost(board_, author_, pinAt("global", clock_ - 5, clock_ - 1));  // ended
  addPost(board_, author_, pinAt("global", clock_ - 5), 0);           // hidden
  addPost(addBoard("closed", 0), author_, pinAt("global", clock_));   // closed board
  Rows rows = listGlobalStickyPosts(*app_);
  EXPECT_EQ(ids(rows), (std::vector<int64_t>{newer, older}));
  EXPECT_EQ(rows[0]["board_slug"], "b1");
  EXPECT_EQ(rows[0]["board_name"], "name_b1");
  EXPECT_EQ(rows[0]["author_name"], "dn_author");
  EXPECT_EQ(rows[0]["sticky_badge"], "全站置顶");

  // The quota also caps the listing: with a limit of 1 only the latest of the two running pins is
  // shown.
  setSetting("sticky_global_max", "1");
  EXPECT_EQ(ids(listGlobalStickyPosts(*app_)), (std::vector<int64_t>{newer}));
}

// Scope goes before start time: the site-wide pin is the oldest of the three yet comes first, then
// the board pins from newest to oldest. A site-wide pin from another board is not listed here, and
// the unknown scope "odd" is skipped.
TEST_F(StickyListsTest, BoardListPutsSiteWidePinsFirst) {
  const int64_t board_pin = addPost(board_, author_, pinAt("board", clock_ - 1));
  const int64_t empty_scope = addPost(board_, author_, pinAt("", clock_ - 20));
  const int64_t global_pin = addPost(board_, author_, pinAt("global", clock_ - 30));
  addPost(board_, author_, pinAt("odd", clock_));
  addPost(addBoard("b2"), author_, pinAt("global", clock_));
  EXPECT_EQ(ids(listBoardStickyPosts(*app_, board_)),
            (std::vector<int64_t>{global_pin, board_pin, empty_scope}));
}

TEST_F(StickyListsTest, ModeratorListCoversTheirBoardsWithLabels) {
  const int64_t mod = addUser("mod");
  const int64_t other_board = addBoard("b2");
  makeModerator(mod, board_);
  // A user who moderates no board gets an empty list, not the pins of all boards.
  EXPECT_TRUE(listModStickyPosts(*app_, mod + 100).empty());

  const int64_t forever = addPost(board_, author_, pinAt("board", clock_ - 5));
  const int64_t soon = addPost(board_, author_, pinAt("global", clock_ - 5, clock_ + 3 * 3600));
  // Belongs to a board this user does not moderate, so it must be missing from the list although
  // it has the latest start.
  addPost(other_board, author_, pinAt("board", clock_));
  Rows rows = listModStickyPosts(*app_, mod);
  ASSERT_EQ(ids(rows), (std::vector<int64_t>{forever, soon}));
  EXPECT_EQ(rows[0]["sticky_until_label"], "永久");
  EXPECT_EQ(rows[1]["sticky_until_label"], "3 小时内到期");
  EXPECT_EQ(rows[1]["board_name"], "name_b1");
  EXPECT_EQ(rows[1]["excerpt"], "");
}

}  // namespace
}  // namespace nb::forum_test
