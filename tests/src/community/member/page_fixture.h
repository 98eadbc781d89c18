#pragma once
// Page tests over a fresh database from the installation script: an App with the real
// templates and language packs, members with sessions, and small helpers to add boards, posts
// and the like. Requests are built by hand and handed to the page handlers.
#include <string>

#include "tests/support/forum_fixture.h"

namespace nb::page_test {

using testing::en;
using testing::Handler;

class PageTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(loadSiteTemplates());
  }

  int64_t addUser(const std::string& name) {
    return insertMember(name, {{"password", "secret-hash"}, {"created_at", 1}});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1, int64_t category = 0,
                   int64_t sort = 0) {
    return insertBoard(slug, {{"status", status}, {"category_id", category}, {"sort_order", sort}});
  }
  int64_t addPost(int64_t user, int64_t board, int64_t status = 1,
                  const std::string& title = "A title") {
    return insertPost({{"user_id", user},
                       {"board_id", board},
                       {"status", status},
                       {"title", title},
                       {"slug", "a-slug"},
                       {"body", "body text"},
                       {"created_at", 1}});
  }
  int64_t addComment(int64_t user, int64_t post, int64_t status = 1) {
    return insertComment(
        {{"post_id", post}, {"user_id", user}, {"body", "comment body"}, {"status", status}});
  }

  SessionPtr sessionFor(const std::string& cookie) {
    http::Request req = request("/", "", cookie);
    return app_->Sess.FromRequest(req, kSessionKindUser);
  }

  static http::Request request(const std::string& path, const std::string& query,
                               const std::string& cookie) {
    http::Request req = newRequest("GET", path, cookie);
    req.raw_path = path;
    req.raw_query = query;
    return req;
  }

  http::Response get(Handler handler, const std::string& path, const std::string& query = "",
                     const std::string& cookie = "") {
    return run(handler, request(path, query, cookie));
  }
};

}  // namespace nb::page_test
