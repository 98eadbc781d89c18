// Ad slots: eligibility, weighted choice, per-client counting with a clock of the test's own,
// the slot map pages receive, and the click path.
#include "site/ads/ads.h"

#include <gtest/gtest.h>

#include "core/db/settings.h"
#include "core/web/clock.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb {
namespace {

// Times are passed in as plain numbers, so no clock is needed. Impressions and clicks have
// separate windows, 300 and 60 here.
TEST(AdDedupTest, CountsOncePerClientAndWindow) {
  AdDedup d;
  EXPECT_TRUE(d.countImpression(42, "i:203.0.113.9", 1000));
  // The refused repeats up to 1290 must leave the window's start alone. If each one renewed it,
  // the call at 1300 would come only 10 after the last and be refused too.
  for (int64_t t = 1010; t < 1300; t += 10) EXPECT_FALSE(d.countImpression(42, "i:203.0.113.9", t));
  EXPECT_TRUE(d.countImpression(42, "i:203.0.113.9", 1300));  // window measured from 1000
  // The key is the ad together with the client, so a new address or another ad id counts at once.
  EXPECT_TRUE(d.countImpression(42, "i:198.51.100.1", 1300));
  EXPECT_TRUE(d.countImpression(43, "i:203.0.113.9", 1300));

  EXPECT_TRUE(d.countClick(42, "i:a", 5000));
  // The window's end is exclusive: 59 after the counted click is refused, 60 is counted again.
  EXPECT_FALSE(d.countClick(42, "i:a", 5059));
  EXPECT_TRUE(d.countClick(42, "i:a", 5060));
}

TEST(AdDedupTest, SweepingNeverShortensAWindow) {
  AdDedup d;
  d.countImpression(1, "c", 1000);
  d.countClick(1, "c", 1000);
  d.sweep(1120);  // both still kept: ages 120 are not above the margins
  EXPECT_EQ(d.size(), 2u);
  // Time steps back to 1059, inside the click window opened at 1000, to show that the sweep at
  // 1120 kept the entry which refuses the repeat.
  EXPECT_FALSE(d.countClick(1, "c", 1059));
  // Entries go only once they are older than their margin: at age 121 one of the two is dropped,
  // at 601 the other.
  d.sweep(1121);
  EXPECT_EQ(d.size(), 1u);
  d.sweep(1601);
  EXPECT_EQ(d.size(), 0u);
}

TEST(AdPick, EligibilityByWindowAndBoard) {
  // The last five numbers are weight, status, start, end and board. Row 1 runs from 1000 to 2000
  // on any board, row 2 has no time limits but belongs to board 7, row 3 sits in another slot and
  // row 4 is switched off.
  std::vector<adCreativeRow> rows = {
      {1, "", "s", "text", "", "", "", "", 1, 1, 1000, 2000, 0},
      {2, "", "s", "text", "", "", "", "", 1, 1, 0, 0, 7},
      {3, "", "other", "text", "", "", "", "", 1, 1, 0, 0, 0},
      {4, "", "s", "text", "", "", "", "", 1, 0, 0, 0, 0},
  };
  auto ids = [&](int64_t board, int64_t t) {
    std::vector<int64_t> out;
    for (const auto& r : eligibleCreatives(rows, "s", board, t)) out.push_back(r.ID);
    return out;
  };
  // The start is included and the end is not: row 1 is served at 1000 and 1999, but not at 999 or
  // 2000.
  EXPECT_EQ(ids(0, 999), std::vector<int64_t>{});
  EXPECT_EQ(ids(0, 1000), std::vector<int64_t>{1});
  EXPECT_EQ(ids(0, 1999), std::vector<int64_t>{1});
  EXPECT_EQ(ids(0, 2000), std::vector<int64_t>{});
  EXPECT_EQ(ids(7, 1500), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids(8, 2500), std::vector<int64_t>{});
}

TEST(AdPick, WeightsDecideTheShareOfDraws) {
  std::vector<adCreativeRow> rows(2);
  rows[0].ID = 1;
  rows[0].Weight = 1;
  rows[1].ID = 2;
  rows[1].Weight = 3;
  // Indexed by creative id, so element 0 stays unused.
  int counts[3] = {0, 0, 0};
  for (int64_t r = 0; r < 4; ++r) {
    // The draw is injected: it is given the sum of the weights, 1 + 3 = 4, and returns 0 to 3 in
    // turn. Going once through the whole range makes the shares exact, one draw for id 1 and three
    // for id 2.
    counts[pickWeighted(rows, [r](int64_t sum) {
             EXPECT_EQ(sum, 4);
             return r;
           })->ID]++;
  }
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 3);
  // With nothing to choose from the result is empty, so a caller has to check it before
  // dereferencing.
  EXPECT_FALSE(pickWeighted({}).has_value());
  int second = 0;
  for (int i = 0; i < 4000; ++i) second += pickWeighted(rows)->ID == 2;
  // The built-in draw is random, so only the share is checked: 4000 * 3/4 = 3000. The standard
  // deviation is about 27, which makes a chance miss by 200 negligible.
  EXPECT_NEAR(second, 3000, 200);
}

using console_test::ConsoleTest;

// Serves ads from the test database at a time the test sets. The ad cache outlives a single test,
// so it is emptied on both sides of each one.
class AdServingTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // The lambda reads clock_ at each call, so a test moves time by changing the member. It holds
    // this, which is why TearDown replaces it before the fixture is gone.
    setClockForTesting([this] { return clock_; });
    InvalidateAdCache();
  }
  void TearDown() override {
    setClockForTesting({});
    InvalidateAdCache();
    ConsoleTest::TearDown();
  }
  // Adds a creative with status 1 and returns its id. Every type gets the same html and text body,
  // so a test can see which of them a page receives.
  int64_t addCreative(const std::string& slot, const std::string& type, const std::string& link,
                      int64_t weight = 100, int64_t board = 0, int64_t start = 0,
                      int64_t end = 0) {
    InvalidateAdCache();
    return insert(
        "INSERT INTO nb_ad_creatives (title, slot_key, media_type, image_url, link_url, "
        "html_body, text_body, weight, status, start_at, end_at, board_id, impressions, clicks, "
        "created_at, updated_at) VALUES ('Ad', ?, ?, '', ?, '<b>hi</b>', 'Read more', ?, 1, ?, "
        "?, ?, 0, 0, 1, 1)",
        {slot, type, link, weight, start, end, board});
  }
  // The counter once the writer has written what waits.
  int64_t counter(int64_t id, const std::string& column) {
    EXPECT_TRUE(flushAdCounts());
    auto rows = db_.Query("SELECT " + column + " FROM nb_ad_creatives WHERE id = " +
                          std::to_string(id));
    // -1 marks a failed query or a missing row, so neither can pass for a count of 0.
    return rows && !rows->empty() ? AsInt64(rows->front()[column]) : -1;
  }
  // Loads the slots as one visitor. The address tells clients apart, so calls with the default ip
  // are repeats by the same client.
  Value ads(const std::vector<std::string>& keys, int64_t board = 0,
            const std::string& cookie = "", const std::string& ip = "203.0.113.9:5000") {
    http::Request req = build("GET", "/", {}, cookie);
    req.remote_addr = ip;
    return LoadAds(*app_, req, keys, board);
  }
  http::Response click(const std::string& path, const std::string& ip = "203.0.113.9:5000") {
    // A target in the query string must never be followed.
    http::Request req = build("GET", path, {}, "", "to=https://evil.example.com/");
    req.remote_addr = ip;
    http::Response res;
    handleAdRedirect(*app_, req, res);
    return res;
  }
  int64_t clock_ = 1'700'000'000;
};

TEST_F(AdServingTest, PagesGetOneViewPerSlotAndCountImpressionsOncePerWindow) {
  const int64_t id = addCreative("feed_aside_card", "text", "https://example.com/x");
  const int64_t on_board = addCreative("board_aside_card", "image", "https://e.com/", 100, 7);
  Value got = ads({"feed_aside_card", "feed_list_inline", " "});
  ASSERT_TRUE(got.contains("feed_aside_card")) << got.dump();
  EXPECT_FALSE(got.contains("feed_list_inline"));
  EXPECT_EQ(got["feed_aside_card"]["ClickURL"], "/r/ad/" + std::to_string(id));
  EXPECT_EQ(got["feed_aside_card"]["HTMLBody"], "");  // only html creatives carry markup
  // Ten seconds on, the first address is still inside its window and adds nothing, while the
  // second address is new: 1 + 0 + 1 = 2.
  clock_ += 10;
  ads({"feed_aside_card"});
  ads({"feed_aside_card"}, 0, "", "198.51.100.7:1");
  EXPECT_EQ(counter(id, "impressions"), 2);

  // A creative bound to board 7 is neither shown nor counted on board 0, so only the second load
  // adds an impression.
  EXPECT_FALSE(ads({"board_aside_card"}, 0).contains("board_aside_card"));
  EXPECT_TRUE(ads({"board_aside_card"}, 7).contains("board_aside_card"));
  EXPECT_EQ(counter(on_board, "impressions"), 1);

  ASSERT_FALSE(UpsertSetting("ads_enabled", "0"));
  EXPECT_TRUE(ads({"feed_aside_card"}).empty());
}

TEST_F(AdServingTest, AdministratorPlaceholders) {
  exec("UPDATE nb_ad_slots SET status = 0 WHERE slot_key = 'board_aside_card'");
  ASSERT_FALSE(UpsertSetting("ads_admin_placeholders", "1"));
  ASSERT_FALSE(UpsertSetting("ads_enabled", "0"));
  const std::string member = cookieOf(issue(kSessionKindUser, member_id_, "admin"));
  // One open slot, one closed and one that is not in the table: each gets a placeholder for the
  // administrator, even with ads switched off.
  Value got = ads({"feed_aside_card", "board_aside_card", "no_such_slot"}, 0, member);
  EXPECT_EQ(got["feed_aside_card"]["MediaType"], "placeholder");
  EXPECT_EQ(got["feed_aside_card"]["TextBody"], "广告位占位（仅管理员可见）");
  EXPECT_EQ(got["board_aside_card"]["TextBody"], "坑位已关闭 · 广告位占位（仅管理员可见）");
  EXPECT_EQ(got["no_such_slot"]["Title"], "no_such_slot");
  EXPECT_TRUE(ads({"feed_aside_card"}).empty());  // a visitor sees nothing
}

TEST_F(AdServingTest, ClickPathRedirectsOnlyToTheStoredLinkOfALiveAd) {
  // The spaces around the stored link are deliberate; the Location header must come out trimmed.
  const int64_t id = addCreative("feed_aside_card", "text", " https://example.com/landing ");
  for (const std::string path : {"/r/ad/" + std::to_string(id), "/r/ad/" + std::to_string(id) + "/"}) {
    http::Response res = click(path);
    EXPECT_EQ(res.status, 302) << path;
    EXPECT_EQ(res.headers.get("Location"), "https://example.com/landing");
  }
  // Both path forms were clicked by one client at the same moment, so they count once. Sixty
  // seconds later the click window is over and the next click counts.
  EXPECT_EQ(counter(id, "clicks"), 1);
  clock_ += 60;
  click("/r/ad/" + std::to_string(id));
  EXPECT_EQ(counter(id, "clicks"), 2);

  const int64_t html_no_link = addCreative("feed_aside_card", "html", "");
  const int64_t scripted = addCreative("feed_aside_card", "text", "javascript:alert(1)");
  const int64_t relative = addCreative("feed_aside_card", "text", "//evil.example.com/");
  // The end equals the current time, and since the end is exclusive this ad is already over.
  const int64_t ended = addCreative("feed_aside_card", "text", "https://e.com/", 1, 0, 1, clock_);
  const int64_t slot_off = addCreative("thread_after_body", "text", "https://e.com/");
  exec("UPDATE nb_ad_slots SET status = 0 WHERE slot_key = 'thread_after_body'");
  // First come ids that are zero, negative, not numeric, empty or too large for 64 bits, then
  // creatives without a usable link, past their end or in a closed slot. All get the same 404.
  for (const std::string path :
       {std::string("/r/ad/0"), std::string("/r/ad/-1"), std::string("/r/ad/abc"),
        std::string("/r/ad/"), std::string("/r/ad/99999999999999999999"),
        "/r/ad/" + std::to_string(html_no_link), "/r/ad/" + std::to_string(scripted),
        "/r/ad/" + std::to_string(relative), "/r/ad/" + std::to_string(ended),
        "/r/ad/" + std::to_string(slot_off)}) {
    http::Response res = click(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found");
  }
}

}  // namespace
}  // namespace nb
