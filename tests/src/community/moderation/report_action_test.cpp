// Board moderators act on reports: remove the content or reject the report.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "community/moderation/moderation.h"
#include "posts/comments/live_comments.h"
#include "posts/deletion/deletion.h"
#include "tests/src/posts/stickies/forum_fixture.h"

namespace nb::forum_test {
namespace {

// Posts forms to the moderator paths behind apiModAction, above all the report action, and checks
// what happens to the content, the report and the notices. Removing hides the content, closes the
// report with status 1 and notifies the content's author. Rejecting leaves the content alone, sets
// status 2 and sends the note to the reporter. SetUp makes mod_ a moderator of board_ only and
// opens one session, which act uses for both the cookie and the token. Some tests call the
// deletion functions directly to compare the different ways a post gets into the trash.
class ReportActionTest : public ForumTest {
 protected:
  void SetUp() override {
    ForumTest::SetUp();
    author_ = addUser("author");
    reporter_ = addUser("reporter");
    mod_ = addUser("mod");
    board_ = addBoard("b3");
    other_board_ = addBoard("b4");
    makeModerator(mod_, board_);
    session_ = issue(kSessionKindUser, mod_, "mod");
  }
  // With with_token false the form has no _csrf field but the cookie is still sent. A refusal then
  // comes from the missing token and not from a missing sign-in.
  Reply act(const std::string& path, http::Values form, bool with_token = true) {
    if (with_token) form["_csrf"] = {session_->CSRF};
    http::Request req = request("POST", path, form, cookieFor(*session_));
    http::Response res;
    apiModAction(*app_, req, res);
    return parse(res);
  }
  Reply report(int64_t id, const std::string& action, const std::string& note = "") {
    return act("/api/v1/mod/report",
               {{"id", {std::to_string(id)}}, {"action", {action}}, {"note", {note}}});
  }
  // A failed query and a missing row both give a null Value, so comparing the result with a
  // complete expected row fails in either case.
  Value reportRow(int64_t id) {
    auto rows = db_.Query("SELECT status, handled_by, handle_note FROM nb_reports WHERE id = " +
                          std::to_string(id));
    return rows && !rows->empty() ? rows->front() : Value();
  }
  // Counts only notices of kind 'mod' with exactly this title, so a result of 0 does not mean that
  // the member got no notice at all.
  int64_t notices(int64_t user_id, const std::string& title) {
    return count("SELECT COUNT(*) FROM nb_notices WHERE kind = 'mod' AND user_id = " +
                 std::to_string(user_id) + " AND title = '" + title + "'");
  }

  int64_t author_ = 0, reporter_ = 0, mod_ = 0, board_ = 0, other_board_ = 0;
  SessionPtr session_;
};

// Notices are looked up by these exact titles, so the texts here must stay equal to the ones the
// action stores.
constexpr const char* kRemovedTitle = "内容因违反社区公约被处理";
constexpr const char* kRejectedTitle = "您的举报已驳回";

TEST_F(ReportActionTest, RemovingAPostHidesItClearsPinsAndTellsTheAuthor) {
  // The pin is global. A board moderator may not lift such a pin in a feed batch, but it does not
  // stop them from removing the post through a report.
  const int64_t post = addPost(board_, author_, Pin{1, "global", 0, clock_ - 5});
  // Fills the three featured columns with values other than zero, so the zeros expected below can
  // only come from the removal. No WHERE is needed with a single post in the table.
  exec("UPDATE nb_posts SET is_featured = 1, featured_at = 9, featured_by = 2");
  const int64_t id = addReport(reporter_, "post", post);
  // The spaces around the note are there to be trimmed: the report row below holds just "spam
  // link".
  Reply reply = report(id, "remove", "  spam link  ");
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), en("js.s225"));
  // One condition checks eight columns at once. If any of them differs, the count is 0 instead of
  // 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE status = 0 AND sticky = 0 AND "
                  "sticky_scope = '' AND sticky_at = 0 AND is_featured = 0 AND featured_at = 0 "
                  "AND featured_by = 0 AND updated_at = " +
                  std::to_string(clock_)),
            1);
  EXPECT_EQ(reportRow(id),
            (Value{{"status", 1}, {"handled_by", mod_}, {"handle_note", "spam link"}}));
  EXPECT_EQ(notices(author_, kRemovedTitle), 1);
  EXPECT_EQ(AsString(one("SELECT ref_url FROM nb_notices")), "/");
  EXPECT_EQ(notices(reporter_, kRejectedTitle), 0);
}

// Whoever put a post in the trash is recorded; its author may take back only their own doing.
TEST_F(ReportActionTest, AuthorsRestoreOnlyWhatTheyTrashed) {
  // Four posts by one author, each trashed in a different way below: by the author, by a
  // moderator, from the console and through a report.
  const int64_t own = addPost(board_, author_);
  const int64_t by_moderator = addPost(board_, author_);
  const int64_t by_report = addPost(board_, author_);
  const int64_t by_console = addPost(board_, author_);
  const int64_t report_id = addReport(reporter_, "post", by_report);
  ASSERT_EQ(*softDeleteOwnPosts(*app_, author_, {own}), 1);
  ASSERT_TRUE(*trashPost(*app_, by_moderator, TrashedBy::kModerator));
  ASSERT_TRUE(*trashPost(*app_, by_console, TrashedBy::kConsole));
  ASSERT_TRUE(report(report_id, "remove").ok());
  const std::vector<std::pair<int64_t, std::string>> trashed = {
      {own, "author"}, {by_moderator, "moderator"}, {by_report, "report"},
      {by_console, "console"}};
  // The query also asks for status 0, so a post that was marked but not hidden would give no row
  // and fail the comparison.
  for (const auto& [id, by] : trashed) {
    EXPECT_EQ(AsString(one("SELECT trashed_by FROM nb_posts WHERE status = 0 AND id = " +
                            std::to_string(id))),
              by);
  }

  // All four ids are passed, and only the post the author trashed comes back. The other three are
  // left as they are without an error, so the result is 1.
  EXPECT_EQ(*restoreOwnPosts(*app_, author_, {own, by_moderator, by_report, by_console}), 1);
  for (const auto& [id, by] : trashed) {
    EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(id)),
              by == "author" ? 1 : 0)
        << by;
  }
  EXPECT_EQ(AsInt64(reportRow(report_id)["status"]), 1);  // the report stays handled

  // A trash action of another kind on a trashed post changes nothing, and one on a live post
  // records its own kind.
  EXPECT_FALSE(*trashPost(*app_, by_moderator, TrashedBy::kConsole));
  EXPECT_EQ(AsString(one("SELECT trashed_by FROM nb_posts WHERE id = " +
                          std::to_string(by_moderator))),
            "moderator");
  // The post was restored above and is live again, so this call succeeds and replaces the earlier
  // "author" with the console's mark. The author can no longer restore it, although they trashed
  // it themselves the first time.
  ASSERT_TRUE(*trashPost(*app_, own, TrashedBy::kConsole));
  EXPECT_EQ(*restoreOwnPosts(*app_, author_, {own}), 0);
}

TEST_F(ReportActionTest, RemovingAComment) {
  const int64_t post = addPost(board_, author_);
  const int64_t comment = addComment(post, author_);
  const int64_t id = addReport(reporter_, "comment", comment);
  // Reading the thread before the removal matters: if liveCommentsOf keeps what it has read, the
  // empty result afterwards shows that the removal renewed it.
  EXPECT_EQ((*liveCommentsOf(post))->size(), 1u);  // as a viewer had the thread
  ASSERT_TRUE(report(id, "remove").ok());
  EXPECT_EQ(count("SELECT status FROM nb_comments WHERE id = " + std::to_string(comment)), 0);
  EXPECT_TRUE((*liveCommentsOf(post))->empty());
  // Only the comment is hidden; the post it belongs to stays live.
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(post)), 1);
  EXPECT_EQ(AsInt64(reportRow(id)["status"]), 1);
  EXPECT_EQ(notices(author_, kRemovedTitle), 1);
}

TEST_F(ReportActionTest, RemovingAlreadyHiddenPostStillNotifiesAndCloses) {
  const int64_t post = addPost(board_, author_, {}, 0);
  // The 5 serves as a marker. A removal that hides a live post sets updated_at to clock_, so
  // finding 5 afterwards shows that the hidden post was not written again.
  exec("UPDATE nb_posts SET updated_at = 5");
  const int64_t id = addReport(reporter_, "post", post);
  ASSERT_TRUE(report(id, "remove").ok());
  EXPECT_EQ(count("SELECT updated_at FROM nb_posts"), 5);
  EXPECT_EQ(notices(author_, kRemovedTitle), 1);
  EXPECT_EQ(AsInt64(reportRow(id)["status"]), 1);
}

// A scheduled post is taken off the schedule; content that cannot be taken away leaves the
// report open and nobody notified.
TEST_F(ReportActionTest, RemovalClosesTheReportOnlyWhenTheContentIsGone) {
  // A post with status 2 is scheduled. Removing it sets status 0, the same as for a live post, and
  // closes the report.
  const int64_t scheduled = addPost(board_, author_, {}, 2);
  const int64_t id = addReport(reporter_, "post", scheduled);
  ASSERT_TRUE(report(id, "remove").ok());
  EXPECT_EQ(count("SELECT status FROM nb_posts"), 0);
  EXPECT_EQ(AsInt64(reportRow(id)["status"]), 1);

  const int64_t live = addPost(board_, author_);
  const int64_t open = addReport(reporter_, "post", live);
  // Makes every update of nb_posts fail, so the post cannot be hidden. The trigger has to come
  // after the first removal, which updates the same table.
  exec("CREATE TRIGGER nb_test_no_post_update BEFORE UPDATE ON nb_posts FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test'");
  Reply refused = report(open, "remove");
  EXPECT_EQ(refused.code(), 409);
  EXPECT_EQ(refused.message(), en("api.report_content_remains"));
  // The report keeps status 0, so it is still pending and can be handled later.
  EXPECT_EQ(AsInt64(reportRow(open)["status"]), 0);
  // The one notice belongs to the scheduled post removed above; the refused removal added none.
  EXPECT_EQ(notices(author_, kRemovedTitle), 1);
}

TEST_F(ReportActionTest, LongRemovalNoteIsKeptToTheColumn) {
  const int64_t id = addReport(reporter_, "post", addPost(board_, author_));
  std::string note;
  // Each character takes three bytes in UTF-8, so the note has 300 characters in 900 bytes. The
  // stored length of 255 is counted in characters, which shows that the cut is not made by bytes.
  for (int i = 0; i < 300; ++i) note += "注";
  ASSERT_TRUE(report(id, "remove", note).ok());
  EXPECT_EQ(AsInt64(reportRow(id)["status"]), 1);
  EXPECT_EQ(count("SELECT CHAR_LENGTH(handle_note) FROM nb_reports"), 255);
}

TEST_F(ReportActionTest, RejectingTellsTheReporterWithTheNote) {
  const int64_t post = addPost(board_, author_);
  const int64_t id = addReport(reporter_, "post", post);
  std::string note;
  // One character over the limit of 200. Unlike a removal note, a note for a rejection is refused
  // when it is too long, not shortened.
  for (int i = 0; i < 201; ++i) note += "驳";
  Reply too_long = report(id, "reject", note);
  EXPECT_EQ(too_long.code(), 400);
  EXPECT_EQ(too_long.message(), en("api.t015"));

  // Drops the last character by its size in bytes, which leaves 200 characters. That the same
  // report can now be rejected also shows that the refused attempt left it pending.
  note.erase(note.size() - std::string("驳").size());
  ASSERT_TRUE(report(id, "reject", note).ok());
  EXPECT_EQ(reportRow(id), (Value{{"status", 2}, {"handled_by", mod_}, {"handle_note", note}}));
  EXPECT_EQ(notices(reporter_, kRejectedTitle), 1);
  EXPECT_EQ(AsString(one("SELECT body FROM nb_notices")), note);
  EXPECT_EQ(AsString(one("SELECT ref_url FROM nb_notices")), "/user/reports");
  EXPECT_EQ(count("SELECT status FROM nb_posts"), 1);
  EXPECT_EQ(notices(author_, kRemovedTitle), 0);
}

TEST_F(ReportActionTest, Refusals) {
  const int64_t post = addPost(board_, author_);
  const int64_t pending = addReport(reporter_, "post", post);
  const int64_t handled = addReport(reporter_, "post", post, 1);
  const int64_t foreign_post = addPost(other_board_, author_);
  // The reported comment is under a post of the other board. A comment has its board through its
  // post, so mod_ has no rights here.
  const int64_t foreign = addReport(reporter_, "comment", addComment(foreign_post, author_));
  // A report that does not exist gets the same 403 as one from another board. Actions must match
  // exactly, so "Remove" and " reject" are unknown, while a note of three spaces counts as empty.
  const struct {
    int64_t id;
    const char* action;
    const char* note;
    int code;
    std::string message;
  } cases[] = {
      {foreign, "remove", "", 403, en("api.s738")},
      {999, "remove", "", 403, en("api.s738")},
      {pending, "Remove", "", 400, en("api.t006")},
      {pending, " reject", "x", 400, en("api.t006")},
      {pending, "reject", "   ", 400, en("api.t014")},
      {handled, "remove", "", 400, en("api.t016")},
  };
  for (const auto& c : cases) {
    Reply reply = report(c.id, c.action, c.note);
    EXPECT_EQ(reply.code(), c.code) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices"), 0);
  EXPECT_EQ(AsInt64(reportRow(pending)["status"]), 0);
}

TEST_F(ReportActionTest, SiteAdministratorWithoutModeratorRowMayNotAct) {
  const int64_t admin = addUser("admin", 1);
  const int64_t id = addReport(reporter_, "post", addPost(other_board_, author_));
  // Being site administrator is not enough for reports, although it is for feed batches. The check
  // looks for a moderator row on the board of the reported content, and it passes once that row is
  // added below.
  EXPECT_FALSE(userCanModReport(*app_, admin, id));
  EXPECT_FALSE(userCanModReport(*app_, mod_, id));
  makeModerator(admin, other_board_);
  EXPECT_TRUE(userCanModReport(*app_, admin, id));
}

TEST_F(ReportActionTest, RouterChecksTokenAndPath) {
  Reply unknown = act("/api/v1/mod/unknown", {});
  EXPECT_EQ(unknown.code(), 404);
  EXPECT_EQ(unknown.message(), en("api.s340"));
  // The same unknown path gives 404 with a token and 403 without one, so the token is checked
  // before the path.
  Reply no_token = act("/api/v1/mod/unknown", {}, false);
  EXPECT_EQ(no_token.code(), 403);
  EXPECT_EQ(no_token.message(), en("api.t002"));

  // This request has neither a cookie nor a token, and the answer is 401 and not 403, so the
  // sign-in is checked before the token.
  http::Request signed_out = request("POST", "/api/v1/mod/report", {});
  http::Response res;
  apiModAction(*app_, signed_out, res);
  EXPECT_EQ(parse(res).code(), 401);
}

TEST_F(ReportActionTest, StickyPathReachesThePinAction) {
  const int64_t post = addPost(board_, author_);
  Reply reply = act("/api/v1/mod/sticky", {{"post_id", {std::to_string(post)}}, {"on", {"1"}}});
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(count("SELECT sticky FROM nb_posts"), 1);
  // Tries to unpin without a token. The post must stay pinned, which shows that the token check
  // also guards this path and stops the action before it writes.
  Reply no_token =
      act("/api/v1/mod/sticky", {{"post_id", {std::to_string(post)}}, {"on", {"0"}}}, false);
  EXPECT_EQ(no_token.code(), 403);
  EXPECT_EQ(count("SELECT sticky FROM nb_posts"), 1);
}

}  // namespace
}  // namespace nb::forum_test
