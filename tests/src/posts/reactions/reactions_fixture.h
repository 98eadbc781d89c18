#pragma once
// A fresh database from the installation script, an App over it and the real language packs;
// one signed-in member, "alice", and helpers that send her requests to the handlers.
#include <string>

#include "core/schema/schema.h"
#include "posts/reactions/reactions.h"
#include "tests/support/forum_fixture.h"

namespace nb::reactions_test {

using Reply = testing::ApiReply;
using testing::en;
using testing::Handler;

// The refusal requireUserPerm answers for a permission key.
inline std::string permDenied(const std::string& perm_key) {
  std::string text = en("api.perm_denied");
  text.replace(text.find("%s"), 2, en("perm." + perm_key));
  return text;
}

class ReactionsTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    alice_ = addUser("alice");
    session_ = issue(alice_, "alice");
  }

  int64_t addUser(const std::string& name, int64_t gid = 2, int64_t status = 1,
                  int64_t banned_until = 0) {
    return insertMember(name, {{"gid", gid}, {"status", status}, {"banned_until", banned_until}});
  }
  int64_t addPost(int64_t author, int64_t status = 1) {
    return insertPost({{"board_id", 1},
                       {"user_id", author},
                       {"title", "A post to react to"},
                       {"body", "Some words of body text here."},
                       {"status", status},
                       {"created_at", clock_ - 7200},
                       {"updated_at", clock_ - 7200}});
  }
  int64_t addComment(int64_t post_id, int64_t author) {
    return insertComment({{"post_id", post_id},
                          {"user_id", author},
                          {"body", "a comment"},
                          {"status", 1},
                          {"created_at", clock_}});
  }

  // No row reads as 0 here.
  int64_t count(const std::string& sql) { return AsInt64(one(sql)); }

  // A request of the session with its CSRF token, unless the form names its own.
  static http::Request request(const std::string& path, http::Values form, const Session* session) {
    return postAs(path, std::move(form), session);
  }
  Reply call(Handler handler, const std::string& path, http::Values form, const Session* session) {
    return callApi(handler, request(path, std::move(form), session));
  }
  Reply call(Handler handler, const std::string& path, http::Values form) {
    return call(handler, path, std::move(form), session_.get());
  }

  Reply vote(const std::string& type, int64_t id, const std::string& value) {
    return call(apiVote, "/api/v1/vote",
                {{"target_type", {type}}, {"target_id", {std::to_string(id)}}, {"value", {value}}});
  }
  Reply report(const std::string& type, int64_t id, const std::string& reason,
               const std::string& detail = "") {
    return call(apiReport, "/api/v1/report",
                {{"target_type", {type}},
                 {"target_id", {std::to_string(id)}},
                 {"reason", {reason}},
                 {"detail", {detail}}});
  }
  Reply favorite(int64_t post_id, const std::string& op = "") {
    return call(apiFavorite, "/api/v1/favorite",
                {{"post_id", {std::to_string(post_id)}}, {"op", {op}}});
  }

  int64_t alice_ = 0;
  SessionPtr session_;
};

}  // namespace nb::reactions_test
