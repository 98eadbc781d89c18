// Writes that change several rows, through the real executable, while a later statement of
// each fails on the server (a trigger that refuses it on demand): the answer is an error and
// nothing of the failed write stays, so the counters always equal the rows they count. And a
// password reset while its link folder cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Each trigger refuses its statement while nb_faults holds its kind.
constexpr const char* kFaultTriggers[] = {
    "CREATE TABLE nb_faults (kind VARCHAR(32) PRIMARY KEY)",
    "CREATE TRIGGER nb_fault_posts BEFORE UPDATE ON nb_posts FOR EACH ROW BEGIN "
    "IF (NEW.comment_count <> OLD.comment_count AND "
    "    EXISTS (SELECT 1 FROM nb_faults WHERE kind = 'comment_count')) OR "
    "   ((NEW.upvote_count <> OLD.upvote_count OR NEW.downvote_count <> OLD.downvote_count) AND "
    "    EXISTS (SELECT 1 FROM nb_faults WHERE kind = 'vote_count')) THEN "
    "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected fault'; END IF; END",
    "CREATE TRIGGER nb_fault_tag_rows BEFORE INSERT ON nb_post_tags FOR EACH ROW BEGIN "
    "IF EXISTS (SELECT 1 FROM nb_faults WHERE kind = 'second_tag') AND "
    "   EXISTS (SELECT 1 FROM nb_post_tags WHERE post_id = NEW.post_id) THEN "
    "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected fault'; END IF; END",
    "CREATE TRIGGER nb_fault_tag_keys BEFORE UPDATE ON nb_post_tags FOR EACH ROW BEGIN "
    "IF EXISTS (SELECT 1 FROM nb_faults WHERE kind = 'tag_keys') THEN "
    "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected fault'; END IF; END",
    "CREATE TRIGGER nb_fault_reports BEFORE UPDATE ON nb_reports FOR EACH ROW BEGIN "
    "IF EXISTS (SELECT 1 FROM nb_faults WHERE kind = 'report_close') THEN "
    "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected fault'; END IF; END",
    "CREATE TRIGGER nb_fault_mod_logs BEFORE INSERT ON nb_mod_logs FOR EACH ROW BEGIN "
    "IF EXISTS (SELECT 1 FROM nb_faults WHERE kind = 'mod_log') THEN "
    "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected fault'; END IF; END",
};

// Rows that break an invariant: a post whose comment count is not its live comments, whose
// vote counters and score are not its vote rows.
constexpr const char* kCommentCountsOff =
    "SELECT COUNT(*) FROM nb_posts p WHERE p.comment_count <> "
    "(SELECT COUNT(*) FROM nb_comments c WHERE c.post_id = p.id AND c.status = 1)";
// A vote counts as up at 1 and down at -1, so a row with value 0 changes none of the three
// numbers. COALESCE is needed because SUM over no rows is NULL: a comparison with NULL is not
// true, and a post without votes but with a wrong score would slip through.
constexpr const char* kVoteCountsOff =
    "SELECT COUNT(*) FROM nb_posts p WHERE "
    "p.upvote_count <> (SELECT COUNT(*) FROM nb_votes v WHERE v.target_type = 'post' AND "
    "  v.target_id = p.id AND v.value = 1) OR "
    "p.downvote_count <> (SELECT COUNT(*) FROM nb_votes v WHERE v.target_type = 'post' AND "
    "  v.target_id = p.id AND v.value = -1) OR "
    "p.score <> (SELECT COALESCE(SUM(v.value), 0) FROM nb_votes v WHERE v.target_type = 'post' "
    "  AND v.target_id = p.id)";

// An answer without the field counts as failed.
bool succeeded(const Value& answer) { return answer.value("success", false); }

// The faults are rows in a table that the triggers look up at each statement, so a test can switch
// them on and off between two requests while the server keeps running.
class WriteFaults : public RunningSite {
 protected:
  // The setting and the triggers go in between the base's set-up, which the SQL relies on, and the
  // start of the server, so the first request already meets them.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    // The order of the list matters: nb_faults comes first because the triggers after it read that
    // table, also when no fault is switched on.
    for (const char* sql : kFaultTriggers) exec(sql);
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Both directions may be repeated: INSERT IGNORE passes over a kind that is already there, and
  // deleting a missing one removes nothing. The loops below rely on this, as they set the state
  // anew before each request. The kind goes into the SQL as it is, so it must not contain a quote.
  void fault(const std::string& kind, bool on) {
    exec(on ? "INSERT IGNORE INTO nb_faults VALUES ('" + kind + "')"
            : "DELETE FROM nb_faults WHERE kind = '" + kind + "'");
  }

  // A post answer without the CSRF expectations of Browser::api (an error answer is expected).
  Value call(Browser& b, const std::string& path, Fields fields) {
    // The fields came by value, so the token is added to a copy and the caller's list stays as it
    // was.
    fields.emplace_back("_csrf", b.csrf());
    return parsed(b.postForm(path, fields));
  }

  // Each query counts the rows that break a rule, so 0 is the good result. The checks are EXPECTs,
  // so one broken rule does not hide the others.
  void expectInvariants() {
    EXPECT_EQ(count(kCommentCountsOff), 0);
    EXPECT_EQ(count(kVoteCountsOff), 0);
    // Every stored post has all its tags (the burst's posts all carry two).
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts p WHERE p.title LIKE 'Tagged%' AND "
                    "(SELECT COUNT(*) FROM nb_post_tags t WHERE t.post_id = p.id) <> 2"),
              0);
    // Tag rows carry their post's status.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_tags t JOIN nb_posts p ON p.id = t.post_id "
                    "WHERE t.status <> p.status"),
              0);
  }
};

// One long story whose steps build on each other: the first stored post takes the comments and
// votes, the second is deleted, restored and then reported. Each kind of write is tried with its
// fault on and with it off, and the tables are read after the refusals to see that nothing stayed.
TEST_F(WriteFaults, AFailedLaterStatementLeavesNothingOfTheWriteAndAnswersAnError) {
  Browser alice(port_);
  Browser bob(port_);
  ASSERT_GT(registerMember(alice, "alice_f"), 0);
  ASSERT_GT(registerMember(bob, "bob_f"), 0);
  int answered_ok = 0;
  int answered_error = 0;
  // Counts by what was expected, not by what came back: a wrong answer fails the first check here
  // and is still counted, so the total at the end only proves that no step was left out.
  auto tally = [&](const Value& answer, bool fault_on) {
    EXPECT_EQ(succeeded(answer), !fault_on) << answer.dump();
    if (!fault_on) {
      ++answered_ok;
      return;
    }
    ++answered_error;
    // 500 or more means the server failed. A refusal of the input itself, with a code in the 400s,
    // would not show that the fault was reached; a missing code reads as 0 and fails too.
    EXPECT_GE(answer.value("error_code", 0), 500) << answer.dump();
  };

  // Posts with two tags: the second tag row fails on every other post.
  std::vector<int64_t> posts;
  // The trigger lets a post's first tag row in and refuses the next one, so at the fault the first
  // tag row is already written. Posts 1 and 3 are refused, and their titles must not be found
  // afterwards; posts 0 and 2 stay.
  for (int i = 0; i < 4; ++i) {
    const bool on = i % 2 == 1;
    fault("second_tag", on);
    const std::string title = "Tagged post " + std::to_string(i);
    Value made = call(alice, "/api/v1/post",
                      {{"title", title},
                       {"body", "A body that is long enough to publish, " + title},
                       {"board_id", "1"},
                       {"post_type", "text"},
                       {"tags", "harbour, tides"}});
    tally(made, on);
    if (succeeded(made)) posts.push_back(made["data"].value("id", int64_t{0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE title = '" + title + "'"), on ? 0 : 1);
  }
  fault("second_tag", false);
  // An ASSERT, because posts[0] and posts[1] are read below and would be out of range otherwise.
  ASSERT_EQ(posts.size(), 2u);
  const std::string pid = std::to_string(posts[0]);

  // Comments: the post's counter fails on every third one.
  for (int i = 0; i < 9; ++i) {
    // On for i = 2, 5 and 8, so three comments are refused and six stay.
    const bool on = i % 3 == 2;
    fault("comment_count", on);
    tally(call(bob, "/api/v1/comment",
               {{"post_id", pid}, {"parent_id", "0"}, {"body", "comment " + std::to_string(i)}}),
          on);
  }
  fault("comment_count", false);
  // Counts rows of whatever status, so a refused comment left behind in any state would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments WHERE post_id = " + pid), 6);

  // Votes that each change the counters; the counters fail on every other one.
  const char* values[] = {"1", "-1", "-1", "1", "0", "-1", "-1", "0"};
  // The trigger fires only when a counter changes, so each refused vote must differ from the one
  // in force. Traced: 1 is stored, -1 refused, -1 stored, 1 refused, 0 stored, -1 refused, -1
  // stored, 0 refused. The vote in force at the end is -1, the sum expected below.
  for (int i = 0; i < 8; ++i) {
    const bool on = i % 2 == 1;
    fault("vote_count", on);
    tally(call(bob, "/api/v1/vote",
               {{"target_type", "post"}, {"target_id", pid}, {"value", values[i]}}),
          on);
  }
  fault("vote_count", false);
  EXPECT_EQ(count("SELECT COALESCE(SUM(value), 0) FROM nb_votes WHERE target_type = 'post'"), -1);

  // The author's delete and restore: the tag rows' copy of the status fails.
  const std::string other = std::to_string(posts[1]);
  // This trigger refuses any update of a tag row, so the change of the post's own status has to be
  // taken back with it.
  fault("tag_keys", true);
  tally(call(alice, "/api/v1/post/delete", {{"id", other}}), true);
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + other), 1);
  fault("tag_keys", false);
  tally(call(alice, "/api/v1/post/delete", {{"id", other}}), false);
  fault("tag_keys", true);
  tally(call(alice, "/api/v1/post/batch", {{"op", "restore"}, {"ids", other}}), true);
  // Still 0, the deleted state: a refused restore must not bring the post back halfway.
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + other), 0);
  fault("tag_keys", false);
  // This one must succeed, since the report below needs the post live again.
  tally(call(alice, "/api/v1/post/batch", {{"op", "restore"}, {"ids", other}}), false);

  // A report handled in the console: closing the report fails after the post went.
  Value reported = call(bob, "/api/v1/report",
                        {{"target_type", "post"},
                         {"target_id", other},
                         {"reason", "spam"},
                         {"detail", "an advert"}});
  ASSERT_TRUE(succeeded(reported)) << reported.dump();
  // The only report in this test, so the highest id is its own.
  const std::string report_id = std::to_string(count("SELECT MAX(id) FROM nb_reports"));
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  // Carries the console's token, so it is sent with postForm directly; call() would add the
  // browser's own token as a second _csrf. The same fields serve for the refused and the accepted
  // attempt.
  Fields handle = {{"id", report_id}, {"action", "remove"}, {"note", "spam"}, {"_csrf", token}};
  fault("report_close", true);
  tally(parsed(op.postForm("/api/v1/admin/report", handle)), true);
  // All three parts are back where they were: the post live, the report open, no line in the log.
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + other), 1);
  EXPECT_EQ(count("SELECT status FROM nb_reports WHERE id = " + report_id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'remove'"), 0);
  fault("report_close", false);
  tally(parsed(op.postForm("/api/v1/admin/report", handle)), false);
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + other), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'remove'"), 1);

  // Runs last, so it also covers the post removed through the console, whose tag rows must have
  // followed it to status 0.
  expectInvariants();
  // Every answered success is stored and no answered failure is (checked step by step above).
  std::cout << "[ write faults ] " << answered_ok << " writes answered success, " << answered_error
            << " answered failure, 0 lost, 0 phantom\n";
  // Posts, comments, votes, the delete and restore steps, and the two console attempts: 27 in all,
  // of which 15 are expected to succeed (2 + 6 + 4 + 2 + 1) and 12 to fail (2 + 3 + 4 + 2 + 1).
  // Sending the report is not tallied.
  EXPECT_EQ(answered_ok + answered_error, 4 + 9 + 8 + 4 + 2);
}

TEST_F(WriteFaults, AConsoleChangeWhoseLogLineFailsIsUndoneAndAnsweredAnError) {
  Browser alice(port_);
  ASSERT_GT(registerMember(alice, "alice_c"), 0);
  auto post = [&](const std::string& title) {
    Value made = call(alice, "/api/v1/post",
                      {{"title", title},
                       {"body", "A body that is long enough to publish, " + title},
                       {"board_id", "1"},
                       {"post_type", "text"},
                       {"tags", "harbour"}});
    EXPECT_TRUE(succeeded(made)) << made.dump();
    return std::to_string(made["data"].value("id", int64_t{0}));
  };
  const std::string featured = post("Featured soon");
  const std::string trashed = post("Trashed soon");
  // The post is put in the trash by hand, so its tag rows need the same status in the next
  // statement; they carry a copy of it.
  exec("UPDATE nb_posts SET status = 0 WHERE id = " + trashed);
  exec("UPDATE nb_post_tags SET status = 0 WHERE post_id = " + trashed);
  exec("INSERT INTO nb_categories (slug, name, sort_order, status, created_at, description) "
       "VALUES ('spare', 'Spare', 50, 1, 0, '')");
  const std::string category = std::to_string(count("SELECT MAX(id) FROM nb_categories"));
  exec("INSERT INTO nb_attachments (user_id, driver, attach_key, public_url, status, created_at, "
       "updated_at) VALUES (1, 'graflo', 'k1', '/attach/x/k1', 1, 0, 0)");
  const std::string attach = std::to_string(count("SELECT MAX(id) FROM nb_attachments"));

  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  // Taken after the console is open, so that whatever opening it may have logged is not counted
  // among the changes.
  const int64_t logs_before = count("SELECT COUNT(*) FROM nb_mod_logs");
  int changes = 0;
  // Refused with the log line failing: a server error and the state unchanged; then done.
  auto undoneThenDone = [&](const std::string& path, Fields fields, const std::string& state) {
    // The trace names the path and the first field's value, such as "Fault group", so the list
    // must not be empty.
    SCOPED_TRACE(path + " " + fields.front().second);
    fields.emplace_back("_csrf", token);
    const int64_t before = count(state);
    fault("mod_log", true);
    Value refused = parsed(op.postForm(path, fields));
    // Switched off before the checks, so the second, identical request runs without the fault.
    fault("mod_log", false);
    EXPECT_FALSE(succeeded(refused)) << refused.dump();
    EXPECT_EQ(refused.value("error_code", 0), 500) << refused.dump();
    EXPECT_EQ(count(state), before);
    Value done = parsed(op.postForm(path, fields));
    EXPECT_TRUE(succeeded(done)) << done.dump();
    // The state query must give a number that the change moves. For a rename it therefore counts
    // the new name, which goes from 0 to 1; a count by id would stay at 1 and fail here.
    EXPECT_NE(count(state), before);
    ++changes;
  };

  undoneThenDone("/api/v1/admin/group", {{"group_name", "Fault group"}},
                 "SELECT COUNT(*) FROM nb_groups WHERE group_name = 'Fault group'");
  // Can only be read now that the group exists. The rename, the permissions and the delete below
  // all work on this group, so the delete comes last.
  const std::string gid =
      std::to_string(count("SELECT gid FROM nb_groups WHERE group_name = 'Fault group'"));
  undoneThenDone("/api/v1/admin/group", {{"gid", gid}, {"group_name", "Renamed group"}},
                 "SELECT COUNT(*) FROM nb_groups WHERE group_name = 'Renamed group'");
  // The form names no permission, yet saving it has to change the sum of the group's values.
  undoneThenDone("/api/v1/admin/group/perms", {{"gid", gid}},
                 "SELECT SUM(perm_value) FROM nb_group_permissions WHERE gid = " + gid);
  undoneThenDone("/api/v1/admin/group/delete", {{"gid", gid}},
                 "SELECT COUNT(*) FROM nb_groups WHERE gid = " + gid);
  // The spare category was inserted above and holds no board; the board made below goes into
  // category 1.
  undoneThenDone("/api/v1/admin/category", {{"op", "delete"}, {"id", category}},
                 "SELECT COUNT(*) FROM nb_categories WHERE id = " + category);
  undoneThenDone("/api/v1/admin/board",
                 {{"op", "create"}, {"name", "Fault board"}, {"slug", "fault-board"},
                  {"category_id", "1"}},
                 "SELECT COUNT(*) FROM nb_boards WHERE slug = 'fault-board'");
  const std::string board =
      std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'fault-board'"));
  undoneThenDone("/api/v1/admin/board",
                 {{"op", "update"}, {"id", board}, {"name", "Fault board 2"},
                  {"slug", "fault-board"}, {"category_id", "1"}},
                 "SELECT COUNT(*) FROM nb_boards WHERE name = 'Fault board 2'");
  undoneThenDone("/api/v1/admin/attach", {{"op", "delete"}, {"id", attach}},
                 "SELECT status FROM nb_attachments WHERE id = " + attach);
  // Needs the deleted state that the step before left behind, just as switching the feature off
  // below needs it switched on first.
  undoneThenDone("/api/v1/admin/attach", {{"op", "restore"}, {"id", attach}},
                 "SELECT status FROM nb_attachments WHERE id = " + attach);
  undoneThenDone("/api/v1/admin/featured", {{"post_id", featured}, {"on", "1"}},
                 "SELECT is_featured FROM nb_posts WHERE id = " + featured);
  undoneThenDone("/api/v1/admin/featured", {{"post_id", featured}, {"on", "0"}},
                 "SELECT is_featured FROM nb_posts WHERE id = " + featured);
  undoneThenDone("/api/v1/admin/trash", {{"op", "purge"}, {"ids", trashed}},
                 "SELECT COUNT(*) FROM nb_posts WHERE id = " + trashed);
  // One log line for each change that was made, none for the refused ones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), logs_before + changes);
}

// The answer must be the same for a name with an account and one without, or a failing folder
// would tell the two apart.
TEST_F(WriteFaults, ResetWithAnUnwritableLinkFolderFailsAlikeForEveryName) {
  Browser someone(port_);
  ASSERT_GT(registerMember(someone, "carol_f"), 0);
  // A file where the folder should be: nothing can be written under it.
  fs::create_directories(dir_ / "cache");
  // Whatever is there must go first, since a folder of that name could not be opened as a file.
  fs::remove_all(dir_ / "cache/mail_log");
  // The temporary stream is closed at the end of the statement, so the file is in place before the
  // first request. A file in the folder's place also stops a server run as root, which permission
  // bits would not.
  std::ofstream(dir_ / "cache/mail_log") << "not a folder";

  Browser visitor(port_);
  auto reset = [&](const std::string& name) {
    // A newly solved captcha for each attempt, so the three requests do not share one.
    Fields fields = visitor.solvedCaptcha();
    fields.emplace_back("username", name);
    return visitor.postForm("/api/v1/reset", fields);
  };
  HttpResult known = reset("carol_f");
  HttpResult unknown = reset("nobody_here");
  EXPECT_EQ(known.status, unknown.status);
  Value known_answer = parsed(known);
  Value unknown_answer = parsed(unknown);
  EXPECT_FALSE(succeeded(known_answer)) << known.body;
  EXPECT_EQ(known_answer.value("error_code", 0), 500) << known.body;
  // Compares the whole envelope, so the message has to match as well as the code.
  EXPECT_EQ(known_answer, unknown_answer);
  // The known name must not keep a reset row for a link that could not be written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_password_resets"), 0);

  // Once the folder can be written again, the link is prepared.
  fs::remove(dir_ / "cache/mail_log");
  Value prepared = parsed(reset("carol_f"));
  EXPECT_TRUE(succeeded(prepared)) << prepared.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_password_resets"), 1);
  // The test removed the file but did not make the folder, so the server has to create it itself
  // before writing the link.
  EXPECT_TRUE(fs::exists(dir_ / "cache/mail_log/reset-carol_f.txt"));
}

}  // namespace
}  // namespace nb::journey
