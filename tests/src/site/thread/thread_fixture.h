/*
 * Shared base for the thread tests. The add helpers write rows straight into the database and
 * return the new id, so a test can set up states such as a hidden post or a missing author, and
 * request() builds the GET that is handed to the page functions. A derived class that overrides
 * SetUp has to call this one before it adds rows.
 */
#pragma once
// A fresh database from the installation script, an App with the real templates and language
// packs, a fixed clock, and helpers to add members, boards, posts and comments.
#include <string>

#include "tests/support/forum_fixture.h"

namespace nb::thread_test {

class ThreadTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns here, so the templates are not loaded on top of a
    // broken fixture.
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(loadSiteTemplates());
  }

  int64_t addUser(const std::string& name, int64_t status = 1) {
    return insertMember(name, {{"password", "secret-hash"}, {"status", status}, {"created_at", 1}});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1, int64_t category = 0) {
    return insertBoard(slug, {{"status", status}, {"category_id", category}});
  }
  // Status 1 is a live post. The title is the same for each post, so tests tell posts apart by id,
  // slug or body.
  int64_t addPost(int64_t user, int64_t board, const std::string& slug = "hello",
                  int64_t status = 1, const std::string& body = "body text", double hot_score = 0) {
    const int64_t id = insertPost({{"user_id", user},
                                   {"board_id", board},
                                   {"status", status},
                                   {"title", "A title"},
                                   {"slug", slug},
                                   {"body", body},
                                   {"hot_score", hot_score},
                                   {"created_at", 1}});
    // The author's live-post number, as the write API keeps it.
    if (status == 1) {
      EXPECT_TRUE(
          DB()->UpdatePrepared("UPDATE nb_users SET post_count = post_count + 1 WHERE id = ?",
                               {user})
              .ok());
    }
    return id;
  }
  // A parent of 0 makes a top-level comment; otherwise it is the id of the comment replied to.
  int64_t addComment(int64_t user, int64_t post, int64_t parent = 0, int64_t score = 0,
                     const std::string& body = "comment body") {
    return insertComment({{"post_id", post},
                          {"user_id", user},
                          {"parent_id", parent},
                          {"body", body},
                          {"status", 1},
                          {"score", score}});
  }

  static http::Request request(const std::string& path, const std::string& cookie = "",
                               const std::string& remote = kVisitorAddr) {
    http::Request req = newRequest("GET", path, cookie);
    // raw_path is set as well as the path given to newRequest, and the Host value shows up in the
    // absolute addresses that tests expect.
    req.raw_path = path;
    req.remote_addr = remote;
    req.headers.set("Host", "forum.test");
    return req;
  }
};

}  // namespace nb::thread_test
