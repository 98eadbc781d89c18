// Reports to the moderators: checks of the form, the once-a-day rule and the hourly limit.
#include <gtest/gtest.h>

#include "tests/src/posts/reactions/reactions_fixture.h"

namespace nb::reactions_test {
namespace {

// Exercises apiReport from the form checks to the stored row, including the two separate reasons
// for a 429: a repeated report on one target and too many requests in an hour. Both depend on
// clock_, which tests push forward by hand to leave one window while staying in or leaving the
// other. ReportTest first creates posts and comments with ids up to 12, since the cases name their
// targets by literal id. This helper builds details of an exact length in characters.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Reports name content members can see: live posts and comments with the ids the cases use.
class ReportTest : public ReactionsTest {
 protected:
  void SetUp() override {
    // Stops here if the base setup failed, because the loops below end only once inserts have
    // produced an id of 12.
    ASSERT_NO_FATAL_FAILURE(ReactionsTest::SetUp());
    int64_t post = 0;
    while (post < 12) post = addPost(alice_);
    // The comments all hang on the last post; the cases only need their ids to exist.
    for (int64_t comment = 0; comment < 12;) comment = addComment(post, alice_);
  }
};

TEST_F(ReportTest, StoresAnOpenReportWithTrimmedFields) {
  Reply reply = report("post", 12, "  harassment\t", "  rude words \n");
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), en("api.t134"));
  EXPECT_TRUE(reply.data().is_null());
  auto rows = db_.Query(
      "SELECT reporter_id, target_type, target_id, reason, detail, status, created_at "
      "FROM nb_reports");
  ASSERT_TRUE(rows && rows->size() == 1);
  const Row& row = rows->front();
  EXPECT_EQ(AsInt64(row["reporter_id"]), alice_);
  EXPECT_EQ(AsString(row["target_type"]), "post");
  EXPECT_EQ(AsInt64(row["target_id"]), 12);
  EXPECT_EQ(AsString(row["reason"]), "harassment");
  EXPECT_EQ(AsString(row["detail"]), "rude words");
  EXPECT_EQ(AsInt64(row["status"]), 0);
  EXPECT_EQ(AsInt64(row["created_at"]), clock_);
}

TEST_F(ReportTest, FormRefusals) {
  // Types and reasons must match exactly, so "Post" and "Spam" are refused. The detail limit
  // counts characters and not bytes: 500 copies of a character that takes three bytes in UTF-8
  // make 1500 bytes and still pass, while 501 copies fail.
  const struct {
    const char* type;
    int64_t id;
    std::string reason;
    std::string detail;
    const char* key;  // "" when accepted
  } cases[] = {
      {"user", 5, "spam", "", "api.t123"},
      {"Post", 5, "spam", "", "api.t123"},
      {"post", 0, "spam", "", "api.t123"},
      {"comment", -3, "spam", "", "api.t123"},
      {"post", 5, "Spam", "", "api.s506"},
      {"post", 5, "abuse", "", "api.s506"},
      {"post", 5, "", "", "api.s506"},
      {"post", 5, "spam", repeat("举", 501), "api.t124"},
      {"post", 5, "spam", repeat("举", 500), ""},
      {"comment", 6, "offtopic", "", ""},
      {"comment", 7, "illegal", "", ""},
      {"comment", 8, "other", "", ""},
  };
  for (const auto& c : cases) {
    clock_ += 3601;  // out of reach of the hourly limit
    Reply reply = report(c.type, c.id, c.reason, c.detail);
    if (std::string(c.key).empty()) {
      EXPECT_TRUE(reply.ok()) << c.type << " " << c.reason << " " << reply.body;
    } else {
      EXPECT_EQ(reply.code(), 400) << c.type << " " << c.id << " " << c.reason;
      EXPECT_EQ(reply.message(), en(c.key)) << c.type << " " << c.id << " " << c.reason;
    }
  }
  // The four accepted cases are post 5 and comments 6, 7 and 8. Only the first has target id 5, so
  // the next query reads the detail of 500 characters, stored uncut.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports"), 4);
  EXPECT_EQ(count("SELECT CHAR_LENGTH(detail) FROM nb_reports WHERE target_id = 5"), 500);
}

TEST_F(ReportTest, SameTargetOnceADayAndNotWhileOpen) {
  ASSERT_TRUE(report("post", 5, "spam").ok());
  // Exactly 86400 seconds later is still refused; the clock has to pass the day by one second
  // before age stops mattering.
  clock_ += 86400;
  Reply again = report("post", 5, "other");
  EXPECT_EQ(again.code(), 429);
  EXPECT_EQ(again.message(), en("api.t125"));
  EXPECT_TRUE(report("comment", 5, "spam").ok());  // another kind of target, same id
  EXPECT_TRUE(report("post", 6, "spam").ok());

  const int64_t bob = addUser("bob");
  SessionPtr bob_session = issue(bob, "bob");
  EXPECT_TRUE(call(apiReport, "/api/v1/report",
                   {{"target_type", {"post"}}, {"target_id", {"5"}}, {"reason", {"spam"}}},
                   bob_session.get())
                  .ok());

  // A day on, the report still stands while it is open; once handled, the post may be
  // reported again.
  clock_ += 1;
  EXPECT_EQ(report("post", 5, "spam").code(), 429);
  // Closes only alice's report and leaves bob's open, so the next success also shows that another
  // member's open report does not hold her back.
  exec("UPDATE nb_reports SET status = 2 WHERE target_type = 'post' AND target_id = 5 AND "
       "reporter_id <> " + std::to_string(bob));
  EXPECT_TRUE(report("post", 5, "spam").ok());
  // Three rows: alice's closed report, her new one and bob's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports WHERE target_type = 'post' AND "
                  "target_id = 5"),
            3);
}

TEST_F(ReportTest, EleventhReportInAnHourIsRefusedAndRefusalsCount) {
  // Five refused forms and five stored reports use up the ten requests of the hour. Post 12 has
  // not been reported before, so its refusal can only come from the hourly limit and not from the
  // rule on repeated targets.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(report("post", 1, "nonsense").code(), 400);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(report("post", 1 + i, "spam").ok());
  Reply refused = report("post", 12, "spam");
  EXPECT_EQ(refused.code(), 429);
  EXPECT_EQ(refused.message(), en("api.t122"));
  clock_ += 3601;
  EXPECT_TRUE(report("post", 12, "spam").ok());
}

TEST_F(ReportTest, FailedInsertIsAnswered500) {
  // "harassment" passes the form check but does not fit in three characters, so the failure
  // happens at the insert itself.
  exec("ALTER TABLE nb_reports MODIFY reason varchar(3) NOT NULL DEFAULT ''");
  Reply reply = report("post", 5, "harassment");
  EXPECT_EQ(reply.code(), 500);
  EXPECT_EQ(reply.message(), en("api.t126"));
}

}  // namespace
}  // namespace nb::reactions_test
