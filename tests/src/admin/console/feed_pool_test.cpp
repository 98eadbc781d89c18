// The feed-pool inspector: the listing and its rows, the page, and the JSON actions (what-if,
// recompute, boost, site fit) with their checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/console/feed_pool.h"
#include "core/app/json_answer.h"
#include "posts/insights/site_fit_cache.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Exercises the feed-pool inspector from one decorated row up to the full page. The pooled helper
// creates posts with a chosen hot score and a fixed age of one hour, so orders and score parts can
// be worked out by hand. Requests then go through the console's API or pages, and postRow and
// boostNotes read back what was stored or logged. The what-if action must leave the post as it
// was, while recompute and boost write to it. The site-fit cache outlives a single test and is
// therefore cleared on both sides of each one.
std::string str(int64_t n) { return std::to_string(n); }

class FeedPoolTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConsoleTest::SetUp());
    // Drops any report computed from another test's data before this one asks for its own.
    clearSiteFitCacheForTesting();
    board_ = addBoard("one");
    other_board_ = addBoard("two");
  }
  void TearDown() override {
    // Cleared before the base class tears down, so no report of this test's posts reaches the next
    // one.
    clearSiteFitCacheForTesting();
    ConsoleTest::TearDown();
  }
  // A live post with a hot score, created an hour before the test clock.
  int64_t pooled(double hot, const std::string& title = "Pooled post", int64_t board = 0) {
    // A board of 0 stands for the default board, since a default argument cannot name the member
    // board_.
    const int64_t id = addPost(member_id_, board ? board : board_, 1, title);
    exec("UPDATE nb_posts SET hot_score = " + std::to_string(hot) + ", created_at = " +
         str(clock_ - 3600) + " WHERE id = " + str(id));
    return id;
  }
  // Keeps the order of the items, so comparisons check the sorting as well as the membership.
  static std::vector<int64_t> ids(const Value& items) {
    std::vector<int64_t> out;
    for (const Value& item : items) out.push_back(item["id"].get<int64_t>());
    return out;
  }
  // Gives a null value when the query fails or the post does not exist.
  Value postRow(int64_t id) {
    auto rows = db_.Query("SELECT admin_boost, boost_until, boost_note, boost_by, hot_score "
                          "FROM nb_posts WHERE id = " + str(id));
    return rows && !rows->empty() ? rows->front() : Value();
  }
  std::vector<std::string> boostNotes() {
    std::vector<std::string> out;
    // Ordering by id gives the notes in the order they were written, which the boost test relies
    // on.
    auto rows = db_.Query("SELECT note FROM nb_mod_logs WHERE action = 'post_boost' ORDER BY id");
    if (rows) {
      for (const Row& row : *rows) out.push_back(AsString(row["note"]));
    }
    return out;
  }

  int64_t board_ = 0, other_board_ = 0;
};

TEST_F(FeedPoolTest, RowsExplainTheScoreAndTheBoost) {
  const int64_t now_sec = clock_;
  // Builds a row created at this very moment with no votes, so age and votes add nothing and only
  // quality and boost shape the score. The 41 and 3 passed along come back as the rank and the
  // number of commenters.
  auto row = [&](double quality, double stored, double boost, int64_t until, const char* note) {
    return decorateFeedPoolRow(
        Value{{"id", 7}, {"title", "Hello there"}, {"slug", "hello"}, {"board_slug", "one"},
              {"score", 0}, {"quality", quality}, {"hot_score", stored}, {"admin_boost", boost},
              {"boost_until", until}, {"boost_note", note}, {"created_at", now_sec},
              {"body", "text"}, {"post_type", "text"}},
        41, 3, now_sec);
  };
  // Live hot score = 1.2 × quality for a fresh post without votes.
  EXPECT_EQ(row(0.8, 1.0, 0, 0, "")["hot_stale"], false);  // 0.96 against 1.0
  // A gap of 0.04 is tolerated above, while the gap of 0.10 here marks the stored score as stale.
  EXPECT_EQ(row(0.75, 1.0, 0, 0, "")["hot_stale"], true);  // 0.90 against 1.0
  // 1.2 × 0.75 is 0.90, and the boost of 5 brings it to the stored 5.9; without the boost the row
  // would look stale.
  EXPECT_EQ(row(0.75, 5.9, 5, 0, "")["hot_stale"], false) << "the boost counts";

  // A boost of 7 is capped at 5, an end time of 0 means it does not run out, and the note loses
  // its outer spaces in the title.
  const Value capped = row(0.5, 0, 7, 0, " launch ");
  EXPECT_DOUBLE_EQ(capped["boost_effective"].get<double>(), 5);
  EXPECT_EQ(capped["boost_label"], "+5.0");
  EXPECT_EQ(capped["boost_days"], 0);
  EXPECT_EQ(capped["boost_title"], "运营加权：launch");
  {
    // The language holds only until the closing brace, so the rows after it are back to the
    // Chinese wording.
    AnswerLanguageScope english("en");  // a row of an answer to an English console
    EXPECT_EQ(row(0.5, 0, 7, 0, " launch ")["boost_title"], "Operator boost: launch");
  }

  // 36 hours are one and a half days, shown as 2 because the remaining days are rounded up.
  const Value ending = row(0.5, 0, -2, now_sec + 36 * 3600, "");
  EXPECT_EQ(ending["boost_label"], "-2.0");
  EXPECT_EQ(ending["boost_days"], 2);
  EXPECT_EQ(ending["boost_title"], "运营加权");

  // The boost ended a day ago, so it has no effect or label, and its note is dropped from the
  // title.
  const Value ended = row(0.5, 0, 3, now_sec - 86400, "old news");
  EXPECT_DOUBLE_EQ(ended["boost_effective"].get<double>(), 0);
  EXPECT_EQ(ended["boost_on"], false);
  EXPECT_EQ(ended["boost_label"], "");
  EXPECT_EQ(ended["boost_title"], "运营加权");

  EXPECT_EQ(capped["rank"], 41);
  EXPECT_EQ(capped["topic_url"], "/topic/7/hello");
  EXPECT_EQ(capped["board_url"], "/board/one");
  EXPECT_EQ(capped["quality_s"], "0.50");
  // The quality part of the score is 1.2 × 0.5, shown with three decimals.
  EXPECT_EQ(capped["part_q_s"], "0.600");
  EXPECT_EQ(capped["signals"]["unique_commenters"], 3);
  EXPECT_EQ(capped["unique_commenters"], 3);
}

TEST_F(FeedPoolTest, TheListFollowsTheHotFeedAndItsFilters) {
  const int64_t low = pooled(1, "Low");
  const int64_t high = pooled(3, "High");
  const int64_t other = pooled(2, "Elsewhere", other_board_);
  // This post, the orphan and the one on the closed board have the highest scores, so any of them
  // wrongly listed would show up at the top.
  pooled(9, "Hidden");
  exec("UPDATE nb_posts SET status = 0 WHERE title = 'Hidden'");
  const int64_t orphan = pooled(8, "No author");
  exec("UPDATE nb_posts SET user_id = 999 WHERE id = " + str(orphan));
  const int64_t closed_board = addBoard("closed", 0);
  pooled(7, "Closed board", closed_board);

  Reply all = api("feed-pool");
  ASSERT_TRUE(all.ok()) << all.body.dump();
  // The four are the low, high and other posts plus the orphan, which is in the total but not
  // among the items below.
  EXPECT_EQ(all.body["data"]["total"], 4) << "a post without author row is counted";
  EXPECT_EQ(ids(all.body["data"]["items"]), (std::vector<int64_t>{high, other, low}));
  EXPECT_EQ(all.body["data"]["items"][2]["rank"], 3) << "ranks count the listed rows";

  Reply board = api("feed-pool", {{"pool", {"board"}}, {"board_id", {str(board_)}}});
  EXPECT_EQ(ids(board.body["data"]["items"]), (std::vector<int64_t>{high, low}));
  // The pool name is case-sensitive: "Board" is not recognised and falls back to the popular pool,
  // board_id or not.
  Reply capital = api("feed-pool", {{"pool", {"Board"}}, {"board_id", {str(board_)}}});
  EXPECT_EQ(capital.body["data"]["pool"], "popular");
  Reply no_board = api("feed-pool", {{"pool", {"board"}}});
  // The board pool has no default board, so a request without board_id is refused and not answered
  // with an empty list.
  EXPECT_EQ(no_board.code(), 3001);
  EXPECT_EQ(no_board.message(), "请选择板块");
}

TEST_F(FeedPoolTest, TheTextSearchMatchesIdsAndTitles) {
  const int64_t first = pooled(1, "First");
  // This title contains the first post's id, so a search for that number has to find one post by
  // id and the other by title.
  const int64_t named = pooled(2, "Release " + str(first) + " notes");
  const std::string long_title(40, 'x');
  const int64_t long_one = pooled(3, long_title + " tail");
  auto found = [&](const std::string& q) {
    return ids(api("feed-pool", {{"q", {q}}}).body["data"]["items"]);
  };
  EXPECT_EQ(found(str(first)), (std::vector<int64_t>{named, first}));
  EXPECT_EQ(found("notes"), (std::vector<int64_t>{named}));
  // The search text is 40 x and 10 y. Only the x part survives the cut, and it matches the title;
  // the full 50 characters would match nothing.
  EXPECT_EQ(found(long_title + std::string(10, 'y')), (std::vector<int64_t>{long_one}))
      << "cut to 40 characters before matching";

  // A POST form's empty q clears the q of the address.
  http::Request req = build("POST", "/api/v1/admin/feed-pool",
                            {{"q", {""}}, {"_csrf", {admin_->CSRF}}}, cookieOf(admin_), "q=notes");
  // With q=notes still in force the total would be 1; all three posts show that the empty form
  // value won.
  EXPECT_EQ(send(std::move(req)).body["data"]["total"], 3);
}

// 45 posts at 20 a page make three pages, and the last one holds ranks 41 to 45.
TEST_F(FeedPoolTest, APageBeyondTheLastShowsTheLast) {
  for (int i = 0; i < 45; ++i) pooled(i);
  Reply reply = api("feed-pool", {{"page", {"9"}}, {"page_size", {"20"}}});
  EXPECT_EQ(reply.body["data"]["page"], 9) << "the page asked for";
  EXPECT_EQ(reply.body["data"]["page_size"], 20);
  ASSERT_EQ(reply.body["data"]["items"].size(), 5u);
  EXPECT_EQ(reply.body["data"]["items"][0]["rank"], 41);

  // The local variable hides the fixture's method of the same name, so the call needs this->.
  http::Response page = this->page("/admin/feed-pool", cookieOf(admin_), "page=9&page_size=20");
  EXPECT_EQ(page.status, 200);
  // Unlike the page number echoed by the API, the pager marks the page that is really shown.
  EXPECT_NE(page.body.find("<span aria-current=\"page\">3</span>"), std::string::npos);
}

TEST_F(FeedPoolTest, ThePageEmbedsItsDataSafely) {
  // The title would close the page's own script block if it were copied into the embedded JSON
  // unescaped.
  const int64_t id = pooled(1, "</script><script>alert(1)</script>");
  http::Response res = page("/admin/feed-pool", cookieOf(admin_), "q=" + str(id));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body.find("<script>alert(1)"), std::string::npos);
  // The angle brackets must arrive as JSON escapes, which the script reads back as the same title
  // while the HTML parser sees no tag.
  EXPECT_NE(res.body.find("\\u003c/script\\u003e"), std::string::npos);
  EXPECT_NE(res.body.find("class=\"feed-focus\""), std::string::npos) << "q names the post";

  res = page("/admin/feed-pool", cookieOf(admin_), "pool=board");
  // Choosing the board pool without a board shows the API's message inside the page.
  EXPECT_NE(res.body.find("请选择板块"), std::string::npos);

  // With the post from the top of the test this makes the six that the report text below counts.
  for (int i = 0; i < 5; ++i) pooled(1);
  res = page("/admin/feed-pool", cookieOf(admin_), "tab=fit&days=30");
  EXPECT_NE(res.body.find("\"days\":30"), std::string::npos);
  EXPECT_NE(res.body.find("近30日窗口内公开帖 6 篇"), std::string::npos);
  res = page("/admin/feed-pool", cookieOf(admin_), "tab=fit&days=14");
  // 14 is not an offered window, so the report falls back to 7 days.
  EXPECT_NE(res.body.find("\"days\":7"), std::string::npos);
}

TEST_F(FeedPoolTest, BoostsAreClampedNeedAReasonAndAreLogged) {
  const int64_t id = pooled(1);
  // Takes the form by value and adds the post id, so each call below lists only the fields it is
  // about.
  auto boost = [&](http::Values form) {
    form["post_id"] = {str(id)};
    return api("feed-pool/boost", form);
  };
  // Both values are beyond their limits: 9 is stored as 5, and 400 days as 365 days from the test
  // clock.
  Reply set = boost({{"admin_boost", {"9"}}, {"boost_days", {"400"}}, {"boost_note", {"launch"}}});
  ASSERT_TRUE(set.ok()) << set.body.dump();
  EXPECT_EQ(set.message(), "已保存加权");
  EXPECT_DOUBLE_EQ(AsFloat(postRow(id)["admin_boost"]), 5);
  EXPECT_EQ(AsInt64(postRow(id)["boost_until"]), clock_ + 365 * 86400);
  EXPECT_EQ(AsInt64(postRow(id)["boost_by"]), admin_id_);

  ASSERT_TRUE(boost({{"admin_boost", {"-7.5"}}, {"boost_note", {"calm"}}}).ok());
  EXPECT_DOUBLE_EQ(AsFloat(postRow(id)["admin_boost"]), -5);
  // Without boost_days the end time is 0, so the boost has no end.
  EXPECT_EQ(AsInt64(postRow(id)["boost_until"]), 0);
  // A negative number of days is treated like none and does not produce an end time in the past.
  ASSERT_TRUE(boost({{"admin_boost", {"1"}}, {"boost_days", {"-3"}}, {"boost_note", {"x"}}}).ok());
  EXPECT_EQ(AsInt64(postRow(id)["boost_until"]), 0);

  const struct {
    http::Values form;
    int code;
    // "nan" and "inf" are refused even with a reason given, a reason of spaces counts as none, and
    // "Clear" with a capital is not the clear operation, so the request fails for want of a boost
    // value.
    const char* key;
  } refused[] = {
      {{{"admin_boost", {"abc"}}}, 3001, "api.s412"},
      {{{"admin_boost", {"nan"}}, {"boost_note", {"x"}}}, 3001, "api.s412"},
      {{{"admin_boost", {"inf"}}, {"boost_note", {"x"}}}, 3001, "api.s412"},
      {{{"admin_boost", {"2"}}, {"boost_note", {"   "}}}, 3001, "api.t063"},
      {{{"op", {"Clear"}}}, 3001, "api.s412"},
  };
  for (const auto& r : refused) {
    Reply reply = boost(r.form);
    EXPECT_EQ(reply.code(), r.code) << reply.body.dump();
    EXPECT_EQ(reply.message(), en(r.key));
  }
  // The 1 comes from the last accepted call before the refusals.
  EXPECT_DOUBLE_EQ(AsFloat(postRow(id)["admin_boost"]), 1) << "refusals write nothing";

  // The note is cut to 255 characters both in the post and, further down, in the log.
  const std::string note(300, 'n');
  ASSERT_TRUE(boost({{"admin_boost", {"2"}}, {"boost_note", {note}}}).ok());
  EXPECT_EQ(AsString(postRow(id)["boost_note"]), note.substr(0, 255));

  Reply cleared = boost({{"op", {"clear"}}});
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared.message(), en("api.t212"));
  EXPECT_DOUBLE_EQ(AsFloat(postRow(id)["admin_boost"]), 0);
  EXPECT_EQ(AsString(postRow(id)["boost_note"]), "");

  // Each old value equals the new value of the entry before it, and the refused calls left no
  // entry between them.
  EXPECT_EQ(boostNotes(), (std::vector<std::string>{
                              "old=0.000 new=5.000 days=365 launch",
                              "old=5.000 new=-5.000 days=0 calm",
                              "old=-5.000 new=1.000 days=0 x",
                              "old=1.000 new=2.000 days=0 " + note.substr(0, 255),
                              "clear old=2.000"}));

  // A missing post id and an id that matches no post have different codes, 3001 and 3002.
  EXPECT_EQ(api("feed-pool/boost", {{"admin_boost", {"1"}}}).code(), 3001);
  EXPECT_EQ(api("feed-pool/boost", {{"post_id", {"99999"}}}).code(), 3002);
}

TEST_F(FeedPoolTest, WhatIfComputesWithoutStoring) {
  const int64_t id = pooled(4.2);
  // Round numbers make the parts easy to check: log10 of 100 is 2, and 1.2 × 0.5 is 0.6.
  exec("UPDATE nb_posts SET score = 100, quality = 0.5, admin_boost = 2 WHERE id = " + str(id));
  auto whatif = [&](http::Values form) {
    form["post_id"] = {str(id)};
    return api("feed-pool/whatif", form);
  };
  Reply base = whatif({});
  ASSERT_TRUE(base.ok()) << base.body.dump();
  const Value& d = base.body["data"];
  EXPECT_EQ(d["score"], 100);
  EXPECT_DOUBLE_EQ(d["hours_age"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(d["part_log"].get<double>(), 2);
  EXPECT_DOUBLE_EQ(d["part_q"].get<double>(), 0.6);
  // The age is one hour and the decay is the age divided by 12, so the score is 2 + 0.6 - 0.083,
  // about 2.517. The boost of 2 is added only in feed_score.
  EXPECT_DOUBLE_EQ(d["hot_score"].get<double>(), 2 + 0.6 - 1.0 / 12);
  EXPECT_DOUBLE_EQ(d["feed_score"].get<double>(), d["hot_score"].get<double>() + 2);
  EXPECT_EQ(d["quality_source"], "stored");

  // Unusable input does not fail here: the score becomes 0, a negative age gives way to the post's
  // real hour, "true" does not switch recomputing on, and the boost is capped at 5.
  const Reply tried = whatif({{"score", {"abc"}}, {"hours_age", {"-1"}},
                              {"recompute_quality", {"true"}}, {"admin_boost", {"9"}}});
  EXPECT_EQ(tried.body["data"]["score"], 0);
  EXPECT_DOUBLE_EQ(tried.body["data"]["hours_age"].get<double>(), 1);
  EXPECT_EQ(tried.body["data"]["quality_source"], "stored");
  EXPECT_DOUBLE_EQ(tried.body["data"]["admin_boost"].get<double>(), 5);

  const Reply recomputed = whatif({{"recompute_quality", {"1"}}, {"hours_age", {"24"}}});
  EXPECT_EQ(recomputed.body["data"]["quality_source"], "recomputed");
  // 24 hours divided by 12.
  EXPECT_DOUBLE_EQ(recomputed.body["data"]["part_decay"].get<double>(), 2);

  // 1e300 is a finite number but still refused, so a check for infinity alone would not be enough.
  // The answer names the field, so the form can point at it.
  for (const char* bad : {"inf", "nan", "1e300"}) {
    Reply reply = whatif({{"hours_age", {bad}}});
    EXPECT_EQ(reply.code(), 3001) << bad;
    EXPECT_EQ(reply.body.value("field", ""), "hours_age");
  }
  EXPECT_EQ(whatif({{"admin_boost", {"-inf"}}}).code(), 3001);

  // The boost ended a second ago. The stored end time also applies to a tried value, so the 3
  // below counts as 0 and the feed score equals the hot score.
  exec("UPDATE nb_posts SET boost_until = " + str(clock_ - 1) + " WHERE id = " + str(id));
  const Reply ended = whatif({{"admin_boost", {"3"}}});
  EXPECT_DOUBLE_EQ(ended.body["data"]["admin_boost"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(ended.body["data"]["feed_score"].get<double>(),
                   ended.body["data"]["hot_score"].get<double>());
  // This is the value pooled wrote at the start, untouched by all the trial runs above.
  EXPECT_DOUBLE_EQ(AsFloat(postRow(id)["hot_score"]), 4.2) << "nothing stored";

  EXPECT_EQ(api("feed-pool/whatif", {{"post_id", {"0"}}}).message(), en("api.t060"));
  EXPECT_EQ(api("feed-pool/whatif", {{"post_id", {"424242"}}}).message(), en("api.t061"));
}

TEST_F(FeedPoolTest, RecomputeWorksOnHiddenPostsToo) {
  // 9 is far above what an hour-old post without votes earns, so a real recalculation has to lower
  // it.
  const int64_t id = pooled(9);
  exec("UPDATE nb_posts SET status = 0 WHERE id = " + str(id));
  Reply reply = api("feed-pool/recompute", {{"post_id", {str(id)}}});
  ASSERT_TRUE(reply.ok()) << reply.body.dump();
  EXPECT_EQ(reply.message(), "已重算");
  EXPECT_EQ(reply.body["data"]["post_id"], id);
  EXPECT_LT(reply.body["data"]["hot_score"].get<double>(), 9);
  // The answer must report the value that was stored, not a separate calculation.
  EXPECT_DOUBLE_EQ(AsFloat(postRow(id)["hot_score"]), reply.body["data"]["hot_score"].get<double>());
  EXPECT_EQ(api("feed-pool/recompute", {{"post_id", {"abc"}}}).code(), 3001);
}

TEST_F(FeedPoolTest, FitAnswersTheSevenOrThirtyDayReport) {
  const struct {
    const char* days;
    // Only the exact text 30 selects the longer report; even a trailing space leads to 7 days.
    int expected;
  } cases[] = {{"30", 30}, {"31", 7}, {"30 ", 7}, {"", 7}};
  for (const auto& c : cases) {
    Reply reply = api("feed-pool/fit", {{"days", {c.days}}});
    ASSERT_TRUE(reply.ok()) << reply.body.dump();
    EXPECT_EQ(reply.body["data"]["days"], c.expected) << c.days;
  }
  // A valid token goes along in the header, so the refusal can only be about the method.
  http::Request put = build("PUT", "/api/v1/admin/feed-pool/fit", {}, cookieOf(admin_), "",
                            {{"X-CSRF-Token", admin_->CSRF}});
  EXPECT_EQ(send(std::move(put)).message(), en("api.t055"));
  EXPECT_EQ(api("feed-pool/boost", {}, true, "GET").message(), en("api.t055"));
}

}  // namespace
}  // namespace nb::console_test
