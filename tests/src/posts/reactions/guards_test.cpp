// The refusals every reaction endpoint shares: no session, a wrong token, a barred member and
// a group without the right.
#include <gtest/gtest.h>

#include "tests/src/posts/reactions/reactions_fixture.h"

namespace nb::reactions_test {
namespace {

// Runs the reaction endpoints through the same set of refusals, driven by one table of path,
// handler and permission key. Each test loops over that table and posts the form from validForm,
// which satisfies all the handlers, so a refusal can only come from the guard under test.
// writtenRows then tells whether anything reached the database. ValidRequestsSucceed is the
// baseline: without it, the refusal tests could pass because of a bad form.
struct Endpoint {
  const char* path;
  Handler handler;
  const char* perm_key;  // "" when the endpoint needs no permission
};

// An endpoint added here joins every loop below. validForm must then carry its fields, writtenRows
// must sum its table, and the expected totals of 5 and 2 need another look.
const Endpoint kEndpoints[] = {
    {"/api/v1/vote", apiVote, "vote.cast"},
    {"/api/v1/subscribe", apiSubscribe, "subscribe.manage"},
    {"/api/v1/report", apiReport, "report.create"},
    {"/api/v1/block", apiBlock, "block.manage"},
    {"/api/v1/favorite", apiFavorite, ""},
};

class GuardsTest : public ReactionsTest {
 protected:
  void SetUp() override {
    ReactionsTest::SetUp();
    bob_ = addUser("bob");
    post_ = addPost(bob_);
  }
  // A form every endpoint would accept.
  http::Values validForm() const {
    const std::string post = std::to_string(post_);
    // Handlers share this one form, each finding its own fields in it. user_id is bob because
    // apiBlock refuses a member who names herself.
    return {{"target_type", {"post"}}, {"target_id", {post}}, {"value", {"1"}},
            {"reason", {"spam"}},      {"board_id", {"1"}},   {"user_id", {std::to_string(bob_)}},
            {"post_id", {post}}};
  }
  int64_t writtenRows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM nb_votes) + (SELECT COUNT(*) FROM nb_subscriptions) + "
        "(SELECT COUNT(*) FROM nb_reports) + (SELECT COUNT(*) FROM nb_blocks) + "
        "(SELECT COUNT(*) FROM nb_favorites)");
  }
  int64_t bob_ = 0;
  int64_t post_ = 0;
};

TEST_F(GuardsTest, ValidRequestsSucceed) {
  for (const Endpoint& e : kEndpoints) {
    Reply reply = call(e.handler, e.path, validForm());
    EXPECT_TRUE(reply.ok()) << e.path << " " << reply.body;
  }
  // One row per endpoint, each in its own table.
  EXPECT_EQ(writtenRows(), 5);
}

TEST_F(GuardsTest, SignedOutWrongTokenAndBarredMembersAreRefused) {
  for (const Endpoint& e : kEndpoints) {
    Reply signed_out = call(e.handler, e.path, validForm(), nullptr);
    EXPECT_EQ(signed_out.code(), 401) << e.path;
    EXPECT_EQ(signed_out.message(), en("api.s286")) << e.path;

    http::Values form = validForm();
    // A form that names _csrf keeps its own value, so the session's real token is not filled in.
    form["_csrf"] = {"not-the-token"};
    Reply wrong_token = call(e.handler, e.path, form);
    EXPECT_EQ(wrong_token.code(), 403) << e.path;
    EXPECT_EQ(wrong_token.message(), en("api.t002")) << e.path;

    form.erase("_csrf");
    form["_csrf"] = {""};
    EXPECT_EQ(call(e.handler, e.path, form).code(), 403) << e.path << " empty token";
  }
  // The ban comes after the first loop so that the token refusals above are tested on a member in
  // good standing.
  exec("UPDATE nb_users SET status = 2, banned_until = 0 WHERE username = 'alice'");
  for (const Endpoint& e : kEndpoints) {
    SessionPtr session = issue(alice_, "alice");  // each refusal ends the member's sessions
    Reply banned = call(e.handler, e.path, validForm(), session.get());
    EXPECT_EQ(banned.code(), 401) << e.path;
    EXPECT_EQ(banned.message(), en("api.t136")) << e.path;
  }
  EXPECT_EQ(writtenRows(), 0);
}

TEST_F(GuardsTest, TokenInTheHeaderIsAccepted) {
  for (const Endpoint& e : kEndpoints) {
    http::Values form = validForm();
    // The field is present but empty, which keeps the helper from adding the token and leaves the
    // header as its only source.
    form["_csrf"] = {""};
    // Built by hand because call() gives no way to set a header.
    http::Request req = request(e.path, form, session_.get());
    req.headers.set("X-CSRF-Token", session_->CSRF);
    http::Response res;
    e.handler(*app_, req, res);
    EXPECT_TRUE(Value::parse(res.body).value("success", false)) << e.path << " " << res.body;
  }
}

TEST_F(GuardsTest, ReadOnlyGroupMaySubscribeAndFavoriteOnly) {
  exec("UPDATE nb_users SET gid = 6 WHERE username = 'alice'");
  for (const Endpoint& e : kEndpoints) {
    Reply reply = call(e.handler, e.path, validForm());
    const std::string key = e.perm_key;
    // The two successes are subscribe, whose right this group holds, and favorite, which asks for
    // none. They account for the 2 rows expected at the end.
    if (key.empty() || key == "subscribe.manage") {
      EXPECT_TRUE(reply.ok()) << e.path << " " << reply.body;
    } else {
      EXPECT_EQ(reply.code(), 403) << e.path;
      EXPECT_EQ(reply.message(), permDenied(key)) << e.path;
    }
  }
  EXPECT_EQ(writtenRows(), 2);
}

TEST_F(GuardsTest, SwitchedOffGroupHasNoRights) {
  // Group 2 is the default of addUser, so alice belongs to it.
  exec("UPDATE nb_groups SET status = 0 WHERE gid = 2");
  for (const Endpoint& e : kEndpoints) {
    // An endpoint without a permission key has no right to lose, so its result is not checked
    // here.
    if (std::string(e.perm_key).empty()) continue;
    EXPECT_EQ(call(e.handler, e.path, validForm()).code(), 403) << e.path;
  }
}

}  // namespace
}  // namespace nb::reactions_test
