#pragma once
// Page tests over a fresh database from the installation script: an App with the real
// templates and language packs, a fixed clock, and helpers that add categories, boards, posts,
// tags, members and sessions. Requests are built by hand and handed to the handlers.
#include <string>

#include "site/browse/browse.h"
#include "site/caches/public_caches.h"
#include "tests/support/forum_fixture.h"

namespace nb::browse_test {

using testing::Handler;

inline constexpr const char* kPlainNotFound = "404 page not found\n";

class BrowseTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    InvalidateFeedAsideCache();
    ASSERT_NO_FATAL_FAILURE(loadSiteTemplates());
  }

  int64_t addCategory(const std::string& slug, int64_t status = 1,
                      const std::string& description = "") {
    return insert(
        "INSERT INTO nb_categories (slug, name, status, description, sort_order) "
        "VALUES (?, ?, ?, ?, 100)",
        {slug, "Cat " + slug, status, description});
  }
  int64_t addBoard(const std::string& slug, int64_t category, int64_t status = 1) {
    return insertBoard(slug, {{"status", status}, {"category_id", category}});
  }
  // display_name null: "dn_" and the name.
  int64_t addUser(const std::string& name, const char* display_name = nullptr, int64_t status = 1,
                  int64_t profile_public = 1) {
    return insertMember(name, {{"display_name", display_name ? display_name : "dn_" + name},
                               {"status", status},
                               {"profile_public", profile_public},
                               {"bio", "bio of " + name},
                               {"karma", 0}});
  }
  int64_t addPost(int64_t user, int64_t board, const std::string& title,
                  const std::string& body = "body text", int64_t created_at = 0) {
    return insertPost({{"user_id", user},
                       {"board_id", board},
                       {"status", 1},
                       {"title", title},
                       {"slug", "a-slug"},
                       {"body", body},
                       {"created_at", created_at == 0 ? clock_ : created_at}});
  }

  static http::Request request(const std::string& method, const std::string& path,
                               const std::string& query, const std::string& cookie) {
    http::Request req = newRequest(method, path, cookie);
    req.raw_path = path;
    req.raw_query = query;
    req.headers.set("Host", "forum.example");
    return req;
  }

  http::Response get(Handler handler, const std::string& path, const std::string& query = "",
                     const std::string& cookie = "") {
    return run(handler, request("GET", path, query, cookie));
  }

  // The data of an API answer (the envelope checked for success).
  Value apiData(const http::Response& res) {
    EXPECT_EQ(res.status, 200);
    Value body = Value::parse(res.body, nullptr, false);
    EXPECT_TRUE(body.value("success", false)) << res.body;
    return body.contains("data") ? body["data"] : Value();
  }

  static void expectPlainNotFound(const http::Response& res) {
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, kPlainNotFound);
  }
};

}  // namespace nb::browse_test
