// Featuring posts from the console: the quota, the switch and the order of the featured list.
#include <gtest/gtest.h>

#include "core/db/settings.h"
#include "posts/counts/pinned_lists.h"
#include "posts/featured/featured.h"
#include "site/feeds/feed_lists.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Drives the console's featured action and checks its answers against the posts table, the
// moderation log and the public featured list. The feature helper sends the request, listed reads
// the order readers would get, and setQuota writes the limit that both obey. That list is kept
// between reads, so a test that changes posts or the quota by hand calls notePinnedListsChanged
// before reading it again. Times come from clock_, which is moved on between calls wherever the
// order matters.
std::string str(int64_t n) { return std::to_string(n); }

class FeaturedTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function; the wrapper stops
    // this one too, so no board is added to a broken fixture.
    ASSERT_NO_FATAL_FAILURE(ConsoleTest::SetUp());
    board_ = addBoard("b");
  }
  // Goes through the real console request, so the quota, the log and the kept list are handled as
  // in production; an SQL update would skip them.
  Reply feature(int64_t post, const std::string& on = "1") {
    return api("featured", {{"post_id", {str(post)}}, {"on", {on}}});
  }
  // UpsertSetting returns something true on failure, hence ASSERT_FALSE.
  void setQuota(const std::string& value) { ASSERT_FALSE(UpsertSetting("featured_max", value)); }
  std::vector<int64_t> listed() {
    std::vector<int64_t> ids;
    for (const Row& row : listFeaturedPosts(*app_, 0)) ids.push_back(AsInt64(Col(row, "id")));
    return ids;
  }
  int64_t board_ = 0;
};

TEST_F(FeaturedTest, QuotaReadsTheSetting) {
  const struct {
    const char* value;
    // Spaces around the number are ignored, but the rest must be a plain non-negative number: "3x"
    // gives 0, not 3.
    int64_t quota;
  } cases[] = {{"0", 0}, {" 10 ", 10}, {"abc", 0}, {"-2", 0}, {"", 0}, {"3x", 0}};
  for (const auto& c : cases) {
    setQuota(c.value);
    EXPECT_EQ(featuredMax(), c.quota) << c.value;
  }
}

TEST_F(FeaturedTest, QuotaRefusesANewPostButRenewsAFeaturedOne) {
  setQuota("3");
  std::vector<int64_t> posts;
  for (int i = 0; i < 4; ++i) posts.push_back(addPost(member_id_, board_));
  const int64_t hidden = addPost(member_id_, board_, 0);
  // If this hidden post took a place, the third call in the loop below would already be refused
  // under the quota of 3.
  exec("UPDATE nb_posts SET is_featured = 1 WHERE id = " + str(hidden));  // not counted
  for (int i = 0; i < 3; ++i) {
    // Ten seconds between calls give each post its own featured time, so the newest-first order is
    // certain.
    clock_ += 10;
    ASSERT_TRUE(feature(posts[i]).ok());
  }
  EXPECT_EQ(countFeatured(0), 3);
  // The argument names a post to leave out of the count, and 0 leaves out none. This is what lets
  // a featured post be renewed when the quota is full.
  EXPECT_EQ(countFeatured(posts[0]), 2);
  EXPECT_EQ(listed(), (std::vector<int64_t>{posts[2], posts[1], posts[0]}));

  Reply full = feature(posts[3]);
  EXPECT_EQ(full.code(), 400);
  EXPECT_EQ(full.message(), "At most 3 posts can be featured at once.");

  clock_ += 10;
  // Without itself the post sees 2 of 3 places taken, so it passes, and its new time moves it to
  // the front.
  Reply again = feature(posts[0]);
  ASSERT_TRUE(again.ok()) << again.res.body;
  EXPECT_EQ(again.body["data"], (Value{{"post_id", posts[0]}, {"is_featured", 1}}));
  EXPECT_EQ(again.message(), en("api.featured_set"));
  EXPECT_EQ(listed(), (std::vector<int64_t>{posts[0], posts[2], posts[1]}));
  EXPECT_EQ(count("SELECT featured_by FROM nb_posts WHERE id = " + str(posts[0])), admin_id_);

  // A lower featured_sort comes first whatever the time; a site-wide pin leaves the list.
  exec("UPDATE nb_posts SET featured_sort = -1 WHERE id = " + str(posts[1]));
  exec("UPDATE nb_posts SET sticky = 1, sticky_scope = 'global' WHERE id = " + str(posts[2]));
  notePinnedListsChanged(0);  // changes made by hand reach the kept list when noted
  // posts[1] leads through its sort value of -1 although posts[0] was featured later, and posts[2]
  // is gone because of its global pin.
  EXPECT_EQ(listed(), (std::vector<int64_t>{posts[1], posts[0]}));

  setQuota("1");
  notePinnedListsChanged(0);
  EXPECT_EQ(listed().size(), 1u);  // the list shows at most the quota
}

TEST_F(FeaturedTest, SwitchWordsAndRefusals) {
  const int64_t post = addPost(member_id_, board_);
  const struct {
    std::string on;
    // The words run in order on one post. Case and surrounding spaces do not matter, an empty word
    // switches on, and the last "0" meets a post that " Clear " has already switched off.
    int featured;
  } words[] = {{"1", 1}, {"FALSE", 0}, {"yes", 1}, {"0", 0}, {"", 1}, {" Clear ", 0}, {"0", 0}};
  for (const auto& w : words) {
    Reply reply = feature(post, w.on);
    ASSERT_TRUE(reply.ok()) << w.on << reply.res.body;
    EXPECT_EQ(reply.body["data"]["is_featured"], w.featured) << w.on;
    EXPECT_EQ(count("SELECT is_featured FROM nb_posts WHERE id = " + str(post)), w.featured);
  }
  // Clearing a post that is not featured still succeeds and is logged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'post_unfeature'"), 4);
  // The three are "1", "yes" and the empty word.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'post_feature'"), 3);

  const int64_t hidden = addPost(member_id_, board_, 0);
  // Taken before the refusals, so the last check can show that none of them wrote to the log.
  const int64_t logs = count("SELECT COUNT(*) FROM nb_mod_logs");
  const struct {
    http::Values form;
    int code;
    // A missing, non-numeric or zero id is a bad request; a hidden or unknown post is not found,
    // even when the request would switch featuring off.
    std::string message;
  } refusals[] = {
      {{{"on", {"1"}}}, 400, en("api.t051")},
      {{{"post_id", {"x"}}}, 400, en("api.t051")},
      {{{"post_id", {"0"}}}, 400, en("api.t051")},
      {{{"post_id", {str(hidden)}}}, 404, en("api.s318")},
      {{{"post_id", {str(hidden)}}, {"on", {"0"}}}, 404, en("api.s318")},
      {{{"post_id", {"987654"}}}, 404, en("api.s318")},
  };
  for (const auto& r : refusals) {
    Reply reply = api("featured", r.form);
    EXPECT_EQ(reply.code(), r.code) << reply.res.body;
    EXPECT_EQ(reply.message(), r.message);
  }
  // The token is sent, so the method alone causes this refusal.
  EXPECT_EQ(api("featured", {{"post_id", {str(post)}}}, true, "GET").code(), 405);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), logs);
}

}  // namespace
}  // namespace nb::console_test
