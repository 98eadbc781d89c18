// The pin rule's writes: end times, settings, quotas and the pin change itself.
#include <gtest/gtest.h>

#include "posts/stickies/stickies.h"
#include "tests/src/posts/stickies/forum_fixture.h"

namespace nb::forum_test {
namespace {

// Checks how a pin request turns into columns of nb_posts, a row in nb_mod_logs and an answer, and
// how end times, settings and quotas decide the outcome. Most request tests build a StickyForm
// with setForm, send it through change to applyStickyRequest, then look at the StickyResult and
// the tables. The parsing, setting, counting and expiry helpers are also called directly. Expected
// ends are computed from the fixture's clock_, so they are exact values. SetUp runs the base
// first, then adds the author and the board that the posts refer to.
class StickyChangeTest : public ForumTest {
 protected:
  void SetUp() override {
    ForumTest::SetUp();
    author_ = addUser("author");
    board_ = addBoard("b1");
  }
  // A status of 0 means the change was made; a refusal carries 400, 403 or 404 with its message.
  // By default user 7 acts and may pin site-wide, and that 7 is what sticky_by must hold
  // afterwards.
  StickyResult change(StickyForm form, bool allow_global = true, int64_t acting_id = 7) {
    return applyStickyRequest(*app_, form, acting_id, allow_global);
  }
  // Neither until nor duration_hours is filled in, so a form from here gets the default duration
  // unless the test sets one of them.
  StickyForm setForm(int64_t post_id, const std::string& scope = "board") {
    StickyForm form;
    form.post_id = std::to_string(post_id);
    form.action = "set";
    form.scope = scope;
    return form;
  }
  // Pin takes the end third and the start fourth: this one began 10 seconds before clock_ and has
  // an hour left.
  Pin running(const std::string& scope) { return Pin{1, scope, clock_ + 3600, clock_ - 10}; }

  int64_t author_ = 0;
  int64_t board_ = 0;
};

// A filled until is an absolute time and beats the duration; a filled duration counts hours from
// now; with both blank the default of 168 hours applies. A refusal also reports an end of 0, which
// is the value of a permanent pin, so only the message tells the two apart.
TEST_F(StickyChangeTest, EndTimeRules) {
  const struct {
    const char* until;
    const char* hours;
    int64_t end;
    std::string message;
  } cases[] = {
      {"0", "", 0, ""},
      {" 0 ", "5", 0, ""},  // until wins over the duration
      {"1700000001", "", 1'700'000'001, ""},
      {"1700000000", "", 0, "到期时间须晚于当前"},
      {"-1", "", 0, "到期时间无效"},
      {"soon", "", 0, "到期时间无效"},
      {"", "24", 1'700'000'000 + 24 * 3600, ""},
      {"", "0", 0, "时长无效"},
      {"", "1.5", 0, "时长无效"},
      {"", "-3", 0, "时长无效"},
      {"", "99999999999999999", 0, "时长无效"},
      // Ends the sticky_until column cannot hold.
      {"2147483647", "", 2147483647, ""},
      {"2147483648", "", 0, "到期时间无效"},
      {"", "200000", 0, "时长无效"},
      {"", "", 1'700'000'000 + 168 * 3600, ""},
  };
  // The column's limit applies to the computed end too: 200000 hours are 720,000,000 seconds,
  // which added to 1,700,000,000 gives 2,420,000,000, above 2,147,483,647. The message then blames
  // the field that was filled in, here the duration.
  for (const auto& c : cases) {
    StickyForm form;
    form.until = c.until;
    form.duration_hours = c.hours;
    StickyUntil end = parseStickyUntil(*app_, form);
    EXPECT_EQ(end.until, c.end) << c.until << "/" << c.hours;
    EXPECT_EQ(end.message, c.message) << c.until << "/" << c.hours;
  }
  // The blank form must follow the stored setting and not a fixed 168 hours: 2 hours give clock_ +
  // 7200.
  setSetting("sticky_default_hours", "2");
  EXPECT_EQ(parseStickyUntil(*app_, StickyForm{}).until, clock_ + 2 * 3600);
}

// One stored text goes into three settings because they treat it differently. Blank, negative or
// non-numeric text gives 0 for the quotas and 168 for the hours. A stored 0 stays 0 as a quota but
// becomes 168 as hours, and 12345 is cut to 9999 as a quota yet kept as hours.
TEST_F(StickyChangeTest, SettingsAsRead) {
  const struct {
    const char* stored;
    int64_t quota;
    int64_t hours;
  } cases[] = {
      {"", 0, 168},  {"-1", 0, 168},         {"many", 0, 168},
      {"0", 0, 168}, {"12345", 9999, 12345}, {" 3 ", 3, 3},
  };
  for (const auto& c : cases) {
    setSetting("sticky_max", c.stored);
    setSetting("sticky_global_max", c.stored);
    setSetting("sticky_default_hours", c.stored);
    EXPECT_EQ(stickyMaxBoard(*app_), c.quota) << c.stored;
    EXPECT_EQ(stickyMaxGlobal(*app_), c.quota) << c.stored;
    EXPECT_EQ(stickyDefaultHours(*app_), c.hours) << c.stored;
  }
}

TEST_F(StickyChangeTest, SetThenClearWritesColumnsLogAndAnswer) {
  const int64_t post = addPost(board_, author_);
  StickyResult set = change(setForm(post, "global"));
  ASSERT_EQ(set.status, 0) << set.message;
  EXPECT_EQ(set.message, "已更新置顶");
  // No end was asked for, so the default applies: 168 * 3600 = 604,800 seconds after clock_.
  const int64_t end = clock_ + 168 * 3600;
  EXPECT_EQ(set.data, (Value{{"post_id", post},
                             {"sticky", 1},
                             {"scope", "global"},
                             {"sticky_until", end},
                             {"sticky_at", clock_}}));
  auto row = db_.Query(
      "SELECT sticky, sticky_scope, sticky_until, sticky_at, sticky_by, "
      "sticky_sort FROM nb_posts WHERE id = " +
      std::to_string(post));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(AsInt64(row->at(0)["sticky_until"]), end);
  EXPECT_EQ(AsInt64(row->at(0)["sticky_by"]), 7);
  // The log note joins scope and end with a colon, so the entry still tells what was set after the
  // post's own columns are cleared.
  EXPECT_EQ(AsString(one("SELECT note FROM nb_mod_logs WHERE action = 'sticky_set'")),
            "global:" + std::to_string(end));

  // This form names no action, so on decides, and "0" clears the pin. Neither scope nor end is
  // needed for that.
  StickyForm clear;
  clear.post_id = std::to_string(post);
  clear.on = "0";
  StickyResult cleared = change(clear);
  ASSERT_EQ(cleared.status, 0);
  EXPECT_EQ(cleared.message, "已取消置顶");
  EXPECT_EQ(cleared.data["scope"], "");
  // The end, start, scope and acting user must all be reset along with the flag. Counting over the
  // whole table is enough, as the test adds a single post.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE sticky = 0 AND sticky_scope = '' AND "
                  "sticky_until = 0 AND sticky_at = 0 AND sticky_by = 0"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'sticky_clear'"), 1);
}

TEST_F(StickyChangeTest, Refusals) {
  const int64_t live = addPost(board_, author_);
  const int64_t hidden = addPost(board_, author_, {}, 0);
  // Builds a fresh valid form for each case and spoils one part of it, so a refusal can be traced
  // to that part.
  auto with = [&](auto edit) {
    StickyForm form = setForm(live);
    edit(form);
    return form;
  };
  const struct {
    StickyForm form;
    bool allow_global;
    int status;
    std::string message;
  } cases[] = {
      {with([](StickyForm& f) { f.post_id = ""; }), true, 400, "参数错误"},
      {with([](StickyForm& f) { f.post_id = "-3"; }), true, 400, "参数错误"},
      {with([&](StickyForm& f) { f.post_id = std::to_string(hidden); }), true, 404, "帖子不存在"},
      {with([](StickyForm& f) { f.action = "toggle"; }), true, 400, "参数错误"},
      {with([](StickyForm& f) {
         // setForm has filled in the action, which must be emptied before on is looked at; "yes"
         // is neither "1" nor "0".
         f.action.clear();
         f.on = "yes";
       }),
       true, 400, "参数错误"},
      {with([](StickyForm& f) { f.scope = "site"; }), true, 400, "范围无效"},
      {with([](StickyForm& f) { f.scope = "global"; }), false, 403, "无权设置全站置顶"},
      {with([](StickyForm& f) { f.until = "1"; }), true, 400, "到期时间须晚于当前"},
      {with([](StickyForm& f) { f.duration_hours = "0"; }), true, 400, "时长无效"},
  };
  for (const auto& c : cases) {
    StickyResult result = change(c.form, c.allow_global);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_EQ(result.message, c.message);
  }
  // Refused requests must write nothing, neither a pin nor a log row. One check after the loop
  // covers all the cases.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE sticky = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
}

// The short form with on = "1" and no action or scope pins to the board for the default duration.
TEST_F(StickyChangeTest, OnOneSetsBoardPinForDefaultDuration) {
  const int64_t post = addPost(board_, author_);
  StickyForm form;
  form.post_id = std::to_string(post);
  form.on = "1";
  StickyResult result = change(form);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.data["scope"], "board");
  EXPECT_EQ(result.data["sticky_until"], clock_ + 168 * 3600);
}

TEST_F(StickyChangeTest, BoardQuotaCountsOnlyRunningBoardPins) {
  setSetting("sticky_max", "2");
  const int64_t first = addPost(board_, author_, running("board"));
  addPost(board_, author_, running(""));                               // empty scope is board
  addPost(board_, author_, Pin{1, "board", clock_ - 1, clock_ - 99});  // ended
  addPost(board_, author_, running("global"));
  addPost(addBoard("b2"), author_, running("board"));  // another board
  addPost(board_, author_, running("board"), 0);       // hidden

  // Of the six pins only the first two count. The last argument leaves one post out of the count,
  // and 0 leaves out none.
  EXPECT_EQ(countBoardStickies(*app_, board_, 0), 2);
  EXPECT_EQ(countBoardStickies(*app_, board_, first), 1);
  const int64_t third = addPost(board_, author_);
  EXPECT_EQ(change(setForm(third)).message, "本板块置顶已达上限");
  // Re-pinning one of the two with a new end does not count it twice.
  StickyForm again = setForm(first);
  // The post's own pin is left out when the quota is checked: 1 of 2 places is taken, so the
  // change passes. Counted in, it would be 2 of 2 and refused.
  again.duration_hours = "5";
  EXPECT_EQ(change(again).status, 0);
  // Pinning site-wide is another quota.
  EXPECT_EQ(change(setForm(third, "global")).status, 0);
}

TEST_F(StickyChangeTest, GlobalQuota) {
  setSetting("sticky_global_max", "1");
  addPost(board_, author_, running("global"));
  const int64_t other = addPost(board_, author_);
  EXPECT_EQ(countGlobalStickies(*app_, 0), 1);
  StickyResult refused = change(setForm(other, "global"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.message, "全站置顶已达上限");
  // The full site-wide quota must not block a board pin of the same post.
  EXPECT_EQ(change(setForm(other, "board")).status, 0);
}

TEST_F(StickyChangeTest, ExpiryClearsEndedPinsOfAnyStatus) {
  // An end equal to the current time already counts as ended, so this pin is cleared along with
  // the hidden post's, which ended 5 seconds ago.
  const int64_t ended = addPost(board_, author_, Pin{1, "board", clock_, clock_ - 99});
  const int64_t ended_hidden = addPost(board_, author_, Pin{1, "global", clock_ - 5, 1}, 0);
  const int64_t running_pin = addPost(board_, author_, running("board"));
  // An end of 0 means no end; taken as a plain time it would lie in the past and the pin would be
  // cleared.
  const int64_t forever = addPost(board_, author_, Pin{1, "global", 0, 1});
  EXPECT_EQ(expireStickyPosts(*app_), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE sticky = 0 AND sticky_until = 0 AND "
                  "sticky_scope = '' AND id IN (" +
                  std::to_string(ended) + "," + std::to_string(ended_hidden) + ")"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE sticky = 1 AND id IN (" +
                  std::to_string(running_pin) + "," + std::to_string(forever) + ")"),
            2);
  // Cleared rows no longer match, so a second run changes nothing and returns 0.
  EXPECT_EQ(expireStickyPosts(*app_), 0);
}

// The site-wide pin sits on the same board but is not part of board_used. A global_max of 0 means
// no limit, not that such pins are forbidden.
TEST_F(StickyChangeTest, QuotaInfo) {
  setSetting("sticky_max", "4");
  addPost(board_, author_, running("board"));
  addPost(board_, author_, running("global"));
  EXPECT_EQ(stickyQuotaInfo(*app_, board_), (Value{{"board_used", 1},
                                                   {"board_max", 4},
                                                   {"global_used", 1},
                                                   {"global_max", 0},
                                                   {"default_hours", 168}}));
}

}  // namespace
}  // namespace nb::forum_test
