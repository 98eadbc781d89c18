// Malformed input on every member write endpoint: text that is not UTF-8 and ids past their
// column are refused with 400 before anything is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "server/handlers.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

struct Reply {
  Value body;
  bool ok() const { return body.value("success", false); }
  int code() const { return body.value("error_code", 0); }
  std::string field() const { return body.value("field", ""); }
};

// Every table a member write can touch.
constexpr const char* kContentTables =
    "nb_posts, nb_comments, nb_votes, nb_subscriptions, nb_blocks, nb_reports, nb_favorites, "
    "nb_users, nb_notices, nb_tags, nb_post_tags, nb_mod_logs";

const std::vector<std::string> kBadTexts = {"caf\xC3", "ab\xFF\xFE", "\xC0\xAF", "\xED\xA0\x80"};
const std::vector<std::string> kBadIDs = {"2147483648", "4294967296", "9223372036854775807"};

class MemberInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    setClockForTesting([this] { return clock_; });
    app_ = std::make_unique<App>(std::make_shared<Config>());
    board_ = insert("INSERT INTO nb_boards (slug, name, status) VALUES ('inputs', 'Inputs', 1)");
    alice_ = addUser("alice");
    bob_ = addUser("bob");
    post_ = insert("INSERT INTO nb_posts (board_id, user_id, title, body, status, created_at) "
                   "VALUES (" + std::to_string(board_) + ", " + std::to_string(alice_) +
                   ", 'Alice writes', 'A body of some length', 1, " +
                   std::to_string(clock_ - 600) + ")");
    comment_ = insert("INSERT INTO nb_comments (post_id, user_id, body, status, created_at) "
                      "VALUES (" + std::to_string(post_) + ", " + std::to_string(alice_) +
                      ", 'first', 1, 0)");
    report_ = insert("INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, "
                     "detail, status, created_at) VALUES (" + std::to_string(bob_) + ", 'post', " +
                     std::to_string(post_) + ", 'spam', '', 0, 0)");
    insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (" + std::to_string(board_) +
           ", " + std::to_string(alice_) + ")");
    http::Response res;
    session_ = app_->Sess.Issue(res, nullptr, kSessionKindUser, alice_, "alice", false);
  }

  void TearDown() override { setClockForTesting(nullptr); }

  int64_t insert(const std::string& sql) {
    auto id = DB()->InsertPrepared(sql, {});
    EXPECT_TRUE(id.ok()) << sql;
    return id ? *id : 0;
  }
  int64_t addUser(const std::string& name) {
    return insert(
        "INSERT INTO nb_users (username, email, password, display_name, profile_slug, gid, "
        "status) VALUES ('" + name + "', '', '', 'dn_" + name + "', 'ps_" + name + "', 2, 1)");
  }

  std::string checksums() {
    auto rows = db_.Query(std::string("CHECKSUM TABLE ") + kContentTables);
    EXPECT_TRUE(rows.ok());
    return rows ? Value(*rows).dump() : "";
  }

  Reply send(const std::string& path, http::Values form) {
    // New posts are limited to 8 an hour: each attempt gets an hour of its own.
    if (path == "/api/v1/post") clock_ += 3601;
    form["_csrf"] = {session_->CSRF};
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.remote_addr = "198.51.100.7:5000";
    req.body = http::encodeValues(form);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    req.headers.set("Cookie", "nb_user_sid=" + session_->ID);
    http::Response res;
    routeAPI(*app_, req, res);
    return Reply{Value::parse(res.body, nullptr, false)};
  }

  // A write that each case spoils in one field.
  struct Endpoint {
    std::string path;
    http::Values valid;
    std::vector<std::string> text_fields;
    std::vector<std::string> id_fields;
  };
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

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
  SessionPtr session_;
  int64_t board_ = 0, alice_ = 0, bob_ = 0, post_ = 0, comment_ = 0, report_ = 0;
};

TEST_F(MemberInputTest, MalformedTextAndIdsAreRefusedAndChangeNothing) {
  const std::string before = checksums();
  for (const Endpoint& endpoint : endpoints()) {
    for (const std::string& field : endpoint.text_fields) {
      for (const std::string& bad : kBadTexts) {
        http::Values form = endpoint.valid;
        form[field] = {"ok " + bad};
        if (endpoint.path == "/api/v1/post" && field == "link_url") form["post_type"] = {"link"};
        const Reply reply = send(endpoint.path, form);
        EXPECT_EQ(reply.code(), 400) << endpoint.path << " " << field << " " << reply.body;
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
    const Reply reply = send(endpoint.path, endpoint.valid);
    EXPECT_TRUE(reply.ok()) << endpoint.path << " " << reply.body;
  }
}

TEST_F(MemberInputTest, ACommentMayAnswerNoCommentOrATopLevelOne) {
  for (const char* parent : {"", "0"}) {
    const Reply reply =
        send("/api/v1/comment",
             {{"post_id", {std::to_string(post_)}}, {"parent_id", {parent}}, {"body", {"Fine"}}});
    EXPECT_TRUE(reply.ok()) << reply.body;
  }
  EXPECT_EQ(AsInt64(db_.Query("SELECT COUNT(*) AS n FROM nb_comments WHERE parent_id = 0")
                        ->front()["n"]),
            3);
}

}  // namespace
}  // namespace nb
