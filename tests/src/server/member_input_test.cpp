// Malformed input on every member write endpoint: text that is not UTF-8 and ids past their
// column are refused with 400 before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/handlers.h"
#include "tests/support/forum_fixture.h"

namespace nb {
namespace {

using Reply = testing::ApiReply;

// Every table a member write can touch.
constexpr const char* kContentTables =
    "nb_posts, nb_comments, nb_votes, nb_subscriptions, nb_blocks, nb_reports, nb_favorites, "
    "nb_users, nb_notices, nb_tags, nb_post_tags, nb_mod_logs";

// Each is malformed in its own way: a two-byte sequence cut off after its lead byte, bytes that
// UTF-8 never uses, an overlong encoding of '/', and an encoded surrogate half. A check that looks
// just for stray high bytes or a cut-off end would let some of them through.
const std::vector<std::string> kBadTexts = {"caf\xC3", "ab\xFF\xFE", "\xC0\xAF", "\xED\xA0\x80"};
// 2^31 is one past a signed 32-bit column, 2^32 becomes 0 if cut to 32 bits, and the last is the
// largest int64_t. All three still fit int64_t, so parsing alone does not refuse them; a range
// check must.
const std::vector<std::string> kBadIDs = {"2147483648", "4294967296", "9223372036854775807"};

class MemberInputTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    // Rows go in by dependency: the post needs the ids of the board and alice, and the comment and
    // report need the post's id.
    board_ = insertBoard("inputs", {{"name", "Inputs"}, {"status", 1}});
    alice_ = addUser("alice");
    bob_ = addUser("bob");
    post_ = insertPost({{"board_id", board_},
                        {"user_id", alice_},
                        {"title", "Alice writes"},
                        {"body", "A body of some length"},
                        {"status", 1},
                        {"created_at", clock_ - 600}});
    comment_ = insertComment({{"post_id", post_},
                              {"user_id", alice_},
                              {"body", "first"},
                              {"status", 1},
                              {"created_at", 0}});
    report_ = insertRow("nb_reports", {{"reporter_id", bob_},
                                       {"target_type", "post"},
                                       {"target_id", post_},
                                       {"reason", "spam"},
                                       {"detail", ""},
                                       {"status", 0},
                                       {"created_at", 0}});
    // Alice is both the author and the board's moderator, so one session can drive the author's
    // delete and the mod endpoints alike.
    makeModerator(alice_, board_);
    session_ = issue(alice_, "alice");
  }

  int64_t addUser(const std::string& name) {
    return insertMember(name, {{"email", ""}, {"password", ""}, {"gid", 2}, {"status", 1}});
  }

  // CHECKSUM TABLE returns a row per table, and the dump joins them into one string, so two calls
  // compare equal only while the tables' checksums stay the same. A failed query records a test
  // failure and yields an empty string.
  std::string checksums() {
    auto rows = db_.Query(std::string("CHECKSUM TABLE ") + kContentTables);
    EXPECT_TRUE(rows.ok());
    return rows ? Value(*rows).dump() : "";
  }

  // The form is taken by value, so adding the token here leaves the caller's valid form untouched
  // for the next case.
  Reply send(const std::string& path, http::Values form) {
    // New posts are limited to 8 an hour: each attempt gets an hour of its own.
    if (path == "/api/v1/post") clock_ += 3601;
    form["_csrf"] = {session_->CSRF};
    const http::Response res = run(routeAPI, postAs(path, std::move(form), session_.get()));
    // Parsing is told not to throw, so a body that is not JSON shows up as a failed expectation in
    // the caller instead of ending the test.
    return Reply{Value::parse(res.body, nullptr, false)};
  }

  // A write that each case spoils in one field.
  struct Endpoint {
    std::string path;
    http::Values valid;
    // Fields to spoil with kBadTexts, one at a time; an empty list skips that loop.
    std::vector<std::string> text_fields;
    std::vector<std::string> id_fields;
  };
  // Order matters when the valid forms are sent in turn: the comment is answered and reported
  // before the batch deletes it, and the post is used by the others before its own delete. The ids
  // come from the fixture's members, so call this after SetUp.
  std::vector<Endpoint> endpoints() const {
    const std::string post = std::to_string(post_);
    const std::string board = std::to_string(board_);
    const std::string body = "A body long enough to pass";
    return {
        {"/api/v1/post",
         {{"title", {"A valid title"}}, {"body", {body}}, {"board_id", {board}},
          {"tags", {"news"}}, {"slug", {"valid"}}, {"link_url", {""}}},
         {"title", "body", "tags", "slug", "link_url"},
         {"board_id"}},
        {"/api/v1/post/update",
         {{"id", {post}}, {"title", {"An edited title"}}, {"body", {body}}, {"board_id", {board}}},
         {"title", "body"},
         {"id", "board_id"}},
        {"/api/v1/comment",
         {{"post_id", {post}}, {"parent_id", {std::to_string(comment_)}}, {"body", {"Agreed!"}}},
         {"body"},
         {"post_id", "parent_id"}},
        {"/api/v1/vote",
         {{"target_type", {"post"}}, {"target_id", {post}}, {"value", {"1"}}},
         {},
         {"target_id"}},
        {"/api/v1/subscribe", {{"board_id", {board}}}, {}, {"board_id"}},
        {"/api/v1/block", {{"user_id", {std::to_string(bob_)}}}, {}, {"user_id"}},
        {"/api/v1/report",
         {{"target_type", {"comment"}}, {"target_id", {std::to_string(comment_)}},
          {"reason", {"spam"}}, {"detail", {"Looks like spam"}}},
         {"detail"},
         {"target_id"}},
        {"/api/v1/favorite", {{"post_id", {post}}}, {}, {"post_id"}},
        {"/api/v1/profile",
         {{"display_name", {"Alice A"}}, {"bio", {"Hello"}}, {"profile_slug", {"alice_a"}}},
         {"display_name", "bio", "profile_slug"},
         {}},
        {"/api/v1/mod/report",
         {{"id", {std::to_string(report_)}}, {"action", {"reject"}}, {"note", {"Not spam"}}},
         {"note"},
         {"id"}},
        {"/api/v1/mod/sticky", {{"post_id", {post}}, {"action", {"set"}}}, {}, {"post_id"}},
        {"/api/v1/comment/batch", {{"op", {"delete"}}, {"ids", {std::to_string(comment_)}}}, {},
         {"ids"}},
        // The author's delete comes first, so that the restore after it has a post to bring back.
        {"/api/v1/post/delete", {{"id", {post}}}, {}, {"id"}},
        {"/api/v1/post/batch", {{"op", {"restore"}}, {"ids", {post}}}, {}, {"ids"}},
    };
  }

  // Alice's session; send() dereferences it for both the token and the request.
  SessionPtr session_;
  int64_t board_ = 0, alice_ = 0, bob_ = 0, post_ = 0, comment_ = 0, report_ = 0;
};

TEST_F(MemberInputTest, MalformedTextAndIdsAreRefusedAndChangeNothing) {
  // Taken once and compared after each endpoint. A stray write makes every later comparison fail
  // too, so the first failure names the endpoint at fault.
  const std::string before = checksums();
  for (const Endpoint& endpoint : endpoints()) {
    for (const std::string& field : endpoint.text_fields) {
      for (const std::string& bad : kBadTexts) {
        http::Values form = endpoint.valid;
        // The valid prefix keeps the field from being empty or blank, so the bad bytes are what is
        // left to refuse.
        form[field] = {"ok " + bad};
        // The valid form has an empty link and no post_type; a spoiled link is sent as a link post
        // so that it belongs to what is submitted.
        if (endpoint.path == "/api/v1/post" && field == "link_url") form["post_type"] = {"link"};
        const Reply reply = send(endpoint.path, form);
        EXPECT_EQ(reply.code(), 400) << endpoint.path << " " << field << " " << reply.body;
        // The reply must name the spoiled field, which shows that the 400 did not come from
        // another check. The id cases below compare the code alone.
        EXPECT_EQ(reply.field(), field) << endpoint.path << " " << reply.body;
      }
    }
    for (const std::string& field : endpoint.id_fields) {
      for (const std::string& bad : kBadIDs) {
        http::Values form = endpoint.valid;
        form[field] = {bad};
        const Reply reply = send(endpoint.path, form);
        EXPECT_EQ(reply.code(), 400) << endpoint.path << " " << field << "=" << bad << " "
                                     << reply.body;
      }
    }
    EXPECT_EQ(checksums(), before) << "after " << endpoint.path;
  }

  // The same forms unspoilt are accepted, so the refusals above came from the bad fields.
  for (const Endpoint& endpoint : endpoints()) {
    // These writes take effect and build on each other. The clock has already moved 23 times for
    // new posts, 5 text fields by 4 texts plus 3 ids, so this one is also clear of the hourly
    // limit.
    const Reply reply = send(endpoint.path, endpoint.valid);
    EXPECT_TRUE(reply.ok()) << endpoint.path << " " << reply.body;
  }
}

TEST_F(MemberInputTest, ACommentMayAnswerNoCommentOrATopLevelOne) {
  // An empty parent and "0" both mean a top-level comment and must be stored as 0, unlike the
  // out-of-range ids.
  for (const char* parent : {"", "0"}) {
    const Reply reply =
        send("/api/v1/comment",
             {{"post_id", {std::to_string(post_)}}, {"parent_id", {parent}}, {"body", {"Fine"}}});
    EXPECT_TRUE(reply.ok()) << reply.body;
  }
  // Three are expected: the comment from SetUp, inserted without a parent_id, and the two sent
  // above.
  EXPECT_EQ(AsInt64(db_.Query("SELECT COUNT(*) AS n FROM nb_comments WHERE parent_id = 0")
                        ->front()["n"]),
            3);
}

}  // namespace
}  // namespace nb
