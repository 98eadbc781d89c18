// The console's batch actions on posts and its report handling, through the admin API router.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// These tests drive the console's post and report endpoints and compare each reply with the rows
// it leaves behind. A test seeds posts, comments and reports, sends a form through the router,
// then checks the reply code, the message and the result given for each id. It next reads the
// tables directly, because a correct reply alone would not prove what was stored, logged or sent
// to members. Expected times come from the fixture's clock_, and log rows are matched to its
// admin_id_, so both must agree with what the endpoints use.
constexpr const char* kRemovedTitle = "内容因违反社区公约被处理";
constexpr const char* kRejectedTitle = "您的举报已驳回";

class BatchModerationTest : public ConsoleTest {
 protected:
  // The base SetUp has to run first, since the users and the board are added through what it
  // prepares.
  void SetUp() override {
    ConsoleTest::SetUp();
    author_ = addUser("author");
    reporter_ = addUser("reporter");
    board_ = addBoard("b1");
  }

  // The extra fields are taken by value, so the caller's form stays untouched. An op or ids entry
  // already in them is overwritten by the arguments.
  Reply postBatch(const std::string& op, const std::string& ids, http::Values extra = {}) {
    extra["op"] = {op};
    extra["ids"] = {ids};
    return api("post/batch", extra);
  }
  // The note field is sent even when it is empty, so this helper cannot stand for a request that
  // leaves the field out.
  Reply reportBatch(const std::string& action, const std::string& ids,
                    const std::string& note = "") {
    return api("report/batch", {{"action", {action}}, {"ids", {ids}}, {"note", {note}}});
  }
  std::string text(const std::string& sql) {
    auto rows = db_.Query(sql);
    return rows && !rows->empty() ? AsString(rows->front().begin().value()) : "<none>";
  }
  // Matches on kind and exact title as well as the member, so a notice of another sort or with
  // changed wording is not counted.
  int64_t notices(int64_t user_id, const std::string& title) {
    return count("SELECT COUNT(*) FROM nb_notices WHERE kind = 'mod' AND user_id = " +
                 std::to_string(user_id) + " AND title = '" + title + "'");
  }
  // Counts only rows recorded under the test's administrator, so an action logged under another
  // account makes the check fail.
  int64_t modLogs(const std::string& action) {
    return count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = '" + action +
                 "' AND admin_id = " + std::to_string(admin_id_));
  }
  // Builds the expected result for one id. An empty reason means the row was changed: item(7) is
  // id 7 "changed", while item(7, "not_live") is id 7 "skipped" with that reason.
  static Value item(int64_t id, const std::string& reason = "") {
    if (reason.empty()) return {{"id", id}, {"result", "changed"}};
    return {{"id", id}, {"result", "skipped"}, {"reason", reason}};
  }
  // Joins with commas and no spaces, so {3, 4} becomes "3,4". Tests that need blanks or repeats in
  // the list add them around this text.
  static std::string ids(std::initializer_list<int64_t> list) {
    std::string out;
    for (int64_t id : list) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }
  // Makes every update of nb_posts fail, as a database refusing the write would.
  void refusePostUpdates() {
    // Inserts still work, but any later UPDATE that matches a post fails, the test's own included.
    // Call it after the posts are set up as needed.
    exec(
        "CREATE TRIGGER nb_test_no_post_update BEFORE UPDATE ON nb_posts FOR EACH ROW "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test'");
  }

  int64_t author_ = 0, reporter_ = 0, board_ = 0;
};

// Six entries go in and five results come out: the second mention of the live post is dropped, and
// the others keep the order of the request.
TEST_F(BatchModerationTest, HideTrashesLivePostsAndReportsEachID) {
  const int64_t live = addPost(author_, board_);
  const int64_t hidden = addPost(author_, board_, 0);
  const int64_t scheduled = addPost(author_, board_, 2);
  const int64_t other = addPost(author_, board_);
  // Pins and features all the posts, so that the zeros checked later can only come from the hide
  // itself.
  exec("UPDATE nb_posts SET sticky = 1, sticky_scope = 'board', is_featured = 1");

  Reply reply =
      postBatch("hide", ids({live, hidden}) + ", 99999 ," + ids({scheduled, other, live}));
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), fmt::sprintf(en("api.batch_hidden"), 2));
  EXPECT_EQ(reply.body["data"]["count"], 2);
  EXPECT_EQ(reply.body["data"]["results"],
            (Value{item(live), item(hidden, "not_live"), item(99999, "not_found"),
                   item(scheduled, "not_live"), item(other)}));
  // The post that was already hidden also has status 0, but it was skipped and keeps its sticky
  // flag, so only the two changed posts match.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE status = 0 AND trashed_by = 'console' "
                  "AND sticky = 0 AND is_featured = 0"),
            2);
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(scheduled)), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'post_hide' AND note = 'batch'"),
            2);

  // Covers the three outcomes of a restore: a trashed post comes back, a scheduled one was never
  // trashed, and an unknown id is reported without stopping the others.
  Reply restored = postBatch("restore", ids({live, scheduled, 424242}));
  ASSERT_TRUE(restored.ok()) << restored.body;
  EXPECT_EQ(restored.message(), fmt::sprintf(en("api.batch_restored.one"), 1));
  EXPECT_EQ(restored.body["data"]["results"],
            (Value{item(live), item(scheduled, "not_trashed"), item(424242, "not_found")}));
  // The expected text has status 1, an empty trashed_by and the current clock. trashed_by must be
  // an empty string, because CONCAT with a NULL would give NULL for the whole text.
  EXPECT_EQ(
      text("SELECT CONCAT(status, '/', trashed_by, '/', updated_at) FROM nb_posts WHERE id = " +
           std::to_string(live)),
      "1//" + std::to_string(clock_));
  EXPECT_EQ(modLogs("post_restore"), 1);
  // A batch in which nothing changes is still a success.
  EXPECT_TRUE(postBatch("restore", std::to_string(live)).ok());
}

TEST_F(BatchModerationTest, IDListsAreReadStrictly) {
  std::string hundred_and_one;
  // The list ends in a comma. The empty entry after it is no bad id, so the count of 101 is what
  // gets this list refused.
  for (int i = 1; i <= 101; ++i) hundred_and_one += std::to_string(i) + ",";
  const std::string bad_x = fmt::sprintf(en("api.batch_bad_id"), "x");
  const std::string too_many = fmt::sprintf(en("api.batch_too_many"), 100);
  // Here action holds the API path, while the form carries its own op or action field. Some rows
  // use post_id, id or op in place of ids or action, so the checks cover those spellings too.
  const struct {
    std::string action;
    http::Values form;
    std::string message;
  } cases[] = {
      {"post/batch", {{"op", {"hide"}}, {"ids", {"3,x"}}}, bad_x},
      {"post/batch",
       {{"op", {"hide"}}, {"ids", {"3,-1"}}},
       fmt::sprintf(en("api.batch_bad_id"), "-1")},
      {"post/batch",
       {{"op", {"hide"}}, {"ids", {"3, 2.5"}}},
       fmt::sprintf(en("api.batch_bad_id"), "2.5")},
      {"post/batch",
       {{"op", {"hide"}}, {"ids", {"99999999999"}}},
       fmt::sprintf(en("api.batch_bad_id"), "99999999999")},
      {"post/batch", {{"op", {"hide"}}, {"ids", {hundred_and_one}}}, too_many},
      {"post/batch",
       {{"op", {"hide"}}, {"post_id", {"abc"}}},
       fmt::sprintf(en("api.batch_bad_id"), "abc")},
      {"post/batch", {{"op", {"hide"}}, {"ids", {" , "}}}, en("api.t051")},
      {"post/batch", {{"op", {"bogus"}}, {"post_id", {"7"}}}, en("api.t024")},
      {"report/batch", {{"action", {"remove"}}, {"ids", {"1,x"}}}, bad_x},
      {"report/batch", {{"action", {"remove"}}}, en("api.t053")},
      {"report/batch", {{"action", {"delete"}}, {"id", {"1"}}}, en("api.t024")},
      {"report/batch", {{"op", {"reject"}}, {"id", {"1"}}, {"note", {"  "}}}, en("api.t014")},
      {"report/batch",
       {{"op", {"reject"}}, {"id", {"1"}}, {"note", {std::string(201, 'n')}}},
       en("api.t015")},
  };
  // A live post and an open report give the counts after the loop something that a wrongly
  // accepted request could change.
  const int64_t post = addPost(author_, board_);
  addReport(reporter_, "post", post);
  for (const auto& c : cases) {
    Reply reply = api(c.action, c.form);
    EXPECT_EQ(reply.code(), 400) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
  // One bad entry refuses the whole request: "3,x" must not act on 3 before failing on x.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE status = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports WHERE status = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
  // Repeated ids count once; 100 distinct ids are accepted.
  std::string hundred;
  // With "1,1" added the list has 102 entries but 100 distinct ids, so repeats must be dropped
  // before the limit is applied.
  for (int i = 1; i <= 100; ++i) hundred += std::to_string(i) + ",";
  EXPECT_TRUE(postBatch("hide", hundred + "1,1").ok());
}

TEST_F(BatchModerationTest, FeatureFillsTheRoomLeftAndSkipsTheRest) {
  // With a limit of 2 and one post already featured there is room for 2 - 1 = 1 more. The first id
  // takes it and the other two get "featured_full".
  ASSERT_FALSE(UpsertSetting("featured_max", "2"));
  const int64_t elsewhere = addPost(author_, board_);
  // Runs before a, b and c are added, so they start out not featured.
  exec("UPDATE nb_posts SET is_featured = 1");
  const int64_t a = addPost(author_, board_);
  const int64_t b = addPost(author_, board_);
  const int64_t c = addPost(author_, board_);

  Reply reply = postBatch("feature", ids({a, b, c}));
  ASSERT_TRUE(reply.ok()) << reply.body;
  // The message for featuring also tells how many posts were skipped, unlike the one for hiding,
  // which gives only the number changed.
  EXPECT_EQ(reply.message(), fmt::sprintf(en("api.batch_featured.one"), 1) + "，跳过 2 篇");
  EXPECT_EQ(reply.body["data"]["results"],
            (Value{item(a), item(b, "featured_full"), item(c, "featured_full")}));
  EXPECT_EQ(text("SELECT CONCAT(is_featured, '/', featured_by, '/', featured_at) FROM nb_posts "
                 "WHERE id = " +
                 std::to_string(a)),
            "1/" + std::to_string(admin_id_) + "/" + std::to_string(clock_));
  EXPECT_EQ(modLogs("post_feature"), 1);

  // Nothing left to change: refused, with what happened to each post.
  exec("UPDATE nb_posts SET status = 0 WHERE id = " + std::to_string(b));
  // The featured list is full at this point, yet the trashed post is reported as "not_live", so
  // its state takes precedence over the lack of room.
  Reply none = postBatch("feature", ids({elsewhere, b}));
  EXPECT_EQ(none.code(), 400);
  EXPECT_EQ(none.message(), en("api.t177"));
  EXPECT_EQ(none.body["data"]["results"],
            (Value{item(elsewhere, "already_featured"), item(b, "not_live")}));

  // c was never featured and is skipped. Of the two featured posts only a remains, which the last
  // count confirms.
  Reply unfeatured = postBatch("unfeature", ids({elsewhere, c}));
  ASSERT_TRUE(unfeatured.ok()) << unfeatured.body;
  EXPECT_EQ(unfeatured.message(), fmt::sprintf(en("api.batch_unfeatured.one"), 1) + "，跳过 1 篇");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE is_featured = 1"), 1);
}

TEST_F(BatchModerationTest, PinningGoesThroughThePinBatch) {
  const int64_t a = addPost(author_, board_);
  const int64_t b = addPost(author_, board_);
  Reply reply = postBatch("sticky", ids({a, b}));
  ASSERT_TRUE(reply.ok()) << reply.body;
  // The request names neither scope nor duration, so this pins down the defaults: the board scope
  // and 168 hours, which is 604800 seconds or seven days after clock_.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE sticky = 1 AND sticky_scope = 'board' "
                  "AND sticky_until = " +
                  std::to_string(clock_ + 168 * 3600)),
            2);
  EXPECT_TRUE(postBatch("unsticky", ids({a})).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE sticky = 1"), 1);

  // Sixty ids are within the 100 that hiding accepts, so this refusal comes from a tighter limit
  // for pinning, with its own message.
  std::string sixty;
  for (int i = 1; i <= 60; ++i) sixty += std::to_string(i) + ",";
  Reply too_many = postBatch("sticky", sixty);
  EXPECT_EQ(too_many.code(), 400);
  EXPECT_EQ(too_many.message(), en("api.t197"));
}

TEST_F(BatchModerationTest, RemovingReportsTakesContentAwayAndTellsAuthors) {
  const int64_t post = addPost(author_, board_);
  const int64_t host = addPost(author_, board_);
  exec("UPDATE nb_posts SET comment_count = 1 WHERE id = " + std::to_string(host));
  const int64_t comment = addComment(author_, host);
  const int64_t scheduled = addPost(author_, board_, 2);
  // A publish time other than zero is needed here, or the later check for 0 would pass without the
  // removal clearing it.
  exec("UPDATE nb_posts SET publish_at = 1900000000 WHERE id = " + std::to_string(scheduled));
  const int64_t on_post = addReport(reporter_, "post", post);
  const int64_t on_comment = addReport(reporter_, "comment", comment);
  const int64_t on_scheduled = addReport(reporter_, "post", scheduled);
  // This report was closed with status 2 and concerns the same post as an open one. The batch must
  // skip it and leave its status alone.
  const int64_t handled = addReport(reporter_, "post", post, 2);

  // The blanks around the note are deliberate: it must be stored as "spam".
  Reply reply =
      reportBatch("remove", ids({on_post, on_comment, on_scheduled, handled, 99999}), "  spam  ");
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), "已处理并下架 3 条");
  EXPECT_EQ(reply.body["data"]["results"],
            (Value{item(on_post), item(on_comment), item(on_scheduled), item(handled, "not_open"),
                   item(99999, "not_found")}));
  // The scheduled post is taken off the schedule, not left to appear later.
  EXPECT_EQ(
      text("SELECT CONCAT(status, '/', publish_at, '/', trashed_by) FROM nb_posts WHERE id = " +
           std::to_string(scheduled)),
      "0/0/report");
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(post)), 0);
  EXPECT_EQ(count("SELECT status FROM nb_comments WHERE id = " + std::to_string(comment)), 0);
  EXPECT_EQ(count("SELECT comment_count FROM nb_posts WHERE id = " + std::to_string(host)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports WHERE status = 1 AND handle_note = 'spam' "
                  "AND handled_by = " +
                  std::to_string(admin_id_)),
            3);
  EXPECT_EQ(count("SELECT status FROM nb_reports WHERE id = " + std::to_string(handled)), 2);
  // All three pieces of content belong to the same author, who gets one notice for each report
  // removed.
  EXPECT_EQ(notices(author_, kRemovedTitle), 3);
  EXPECT_EQ(modLogs("remove"), 3);

  // Handled reports are not handled again: no further notice or log row.
  Reply again = api("report", {{"id", {std::to_string(on_post)}}, {"action", {"remove"}}});
  EXPECT_EQ(again.code(), 400);
  EXPECT_EQ(again.message(), en("api.t016"));
  EXPECT_EQ(notices(author_, kRemovedTitle), 3);
  EXPECT_EQ(modLogs("remove"), 3);
}

// Console notices name no acting member, so a reporter whose member id equals the
// administrator's account id still hears of the decision.
TEST_F(BatchModerationTest, RejectingTellsEachReporterWithTheNote) {
  // The case depends on the two ids being equal. If the fixture stops giving equal ids, the test
  // should stop here, as it would no longer prove anything.
  ASSERT_EQ(member_id_, admin_id_);
  const int64_t post = addPost(author_, board_);
  const int64_t first = addReport(reporter_, "post", post);
  const int64_t second = addReport(member_id_, "post", post);
  Reply reply = reportBatch("reject", ids({first, second}), " not spam ");
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), "已驳回 2 条");
  EXPECT_EQ(notices(reporter_, kRejectedTitle), 1);
  EXPECT_EQ(notices(member_id_, kRejectedTitle), 1);
  // The trimmed note becomes the body of both notices, and the link leads to the reporter's own
  // reports.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices WHERE body = 'not spam' AND "
                  "ref_url = '/user/reports'"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports WHERE status = 2"), 2);
  // Rejecting leaves the reported post live, and its author hears nothing.
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(post)), 1);
  EXPECT_EQ(notices(author_, kRemovedTitle), 0);
  EXPECT_EQ(modLogs("reject"), 2);
}

TEST_F(BatchModerationTest, SingleReportAction) {
  const int64_t post = addPost(author_, board_);
  const int64_t open = addReport(reporter_, "post", post);
  const int64_t handled = addReport(reporter_, "post", post, 1);
  // "1x" must not be read as 1, and "Remove" shows that the action is matched by case. A note is
  // required for rejecting, while removing works without one.
  const struct {
    std::string id, action, note;
    int code;
    std::string message;
  } cases[] = {
      {"", "remove", "", 400, en("api.bad_id")},
      {"1x", "remove", "", 400, en("api.bad_id")},
      {std::to_string(open), "Remove", "", 400, en("api.t006")},
      {std::to_string(open), "reject", "", 400, en("api.t014")},
      {std::to_string(open), "reject", std::string(201, 'n'), 400, en("api.t015")},
      {std::to_string(handled), "remove", "", 400, en("api.t016")},
      {"99999", "remove", "", 404, en("api.report_not_found")},
  };
  for (const auto& c : cases) {
    Reply reply = api("report", {{"id", {c.id}}, {"action", {c.action}}, {"note", {c.note}}});
    EXPECT_EQ(reply.code(), c.code) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
  // Checked before the successful request below, so any row here would come from a refused one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);

  std::string long_note;
  // Each of these characters takes three bytes in UTF-8, so a cut made by bytes would keep fewer
  // than 200. A removal shortens a long note to 200 characters, whereas a rejection with 201 is
  // refused.
  for (int i = 0; i < 300; ++i) long_note += "注";
  Reply done = api("report",
                   {{"id", {std::to_string(open)}}, {"action", {"remove"}}, {"note", {long_note}}});
  ASSERT_TRUE(done.ok()) << done.body;
  EXPECT_EQ(done.message(), en("js.s225"));
  EXPECT_EQ(
      count("SELECT CHAR_LENGTH(handle_note) FROM nb_reports WHERE id = " + std::to_string(open)),
      200);
  EXPECT_EQ(notices(author_, kRemovedTitle), 1);
}

// When the content cannot be taken away, the report is not closed as removed.
TEST_F(BatchModerationTest, ContentThatStaysKeepsTheReportOpen) {
  const int64_t post = addPost(author_, board_);
  const int64_t report = addReport(reporter_, "post", post);
  // Has to follow the setup and precede both requests, so that each of them meets the failing
  // write.
  refusePostUpdates();
  Reply single = api("report", {{"id", {std::to_string(report)}}, {"action", {"remove"}}});
  EXPECT_EQ(single.code(), 409);
  EXPECT_EQ(single.message(), en("api.report_content_remains"));
  // The same report can be sent again because the failed single action left it open. The batch
  // answers with success and puts the failure in the result for that id, where the single action
  // answers 409.
  Reply batch = reportBatch("remove", std::to_string(report));
  ASSERT_TRUE(batch.ok()) << batch.body;
  EXPECT_EQ(batch.body["data"]["results"], (Value{item(report, "content_remains")}));
  // There is one report and one post in this test, so the queries need no id. Both must still have
  // the status they started with.
  EXPECT_EQ(count("SELECT status FROM nb_reports"), 0);
  EXPECT_EQ(count("SELECT status FROM nb_posts"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
}

}  // namespace
}  // namespace nb::console_test
