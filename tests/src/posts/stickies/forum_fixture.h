#pragma once
// A fresh database from the installation script with boards, members, posts and sessions made
// on demand, an App over it, the real language packs and a fixed clock. Handlers are called
// with requests built by hand.
#include <string>

#include "tests/support/forum_fixture.h"

namespace nb::forum_test {

using Reply = testing::ApiReply;
using testing::en;

// The pin columns of a new post.
struct Pin {
  int64_t sticky = 0;
  std::string scope;
  int64_t until = 0;
  int64_t at = 0;
};

class ForumTest : public testing::ForumFixture {
 protected:
  // Named "admin" in group 1, a member is the site's (community) administrator.
  int64_t addUser(const std::string& name, int64_t gid = 2) {
    return insertMember(name, {{"gid", gid}, {"status", 1}});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1) {
    return insertBoard(slug, {{"category_id", 1}, {"name", "name_" + slug}, {"status", status}});
  }
  int64_t addPost(int64_t board_id, int64_t user_id, Pin pin = {}, int64_t status = 1,
                  const std::string& body = "body") {
    return insertPost({{"board_id", board_id},
                       {"user_id", user_id},
                       {"title", "title"},
                       {"slug", "slug"},
                       {"body", body},
                       {"status", status},
                       {"sticky", pin.sticky},
                       {"sticky_scope", pin.scope},
                       {"sticky_until", pin.until},
                       {"sticky_at", pin.at},
                       {"created_at", clock_}});
  }
  int64_t addComment(int64_t post_id, int64_t user_id, int64_t status = 1) {
    return insertComment(
        {{"post_id", post_id}, {"user_id", user_id}, {"body", "comment"}, {"status", status}});
  }

  // No row reads as 0 here.
  int64_t count(const std::string& sql) { return AsInt64(one(sql)); }

  static http::Request request(const std::string& method, const std::string& path,
                               const http::Values& form, const std::string& cookie = "") {
    return formRequest(method, path, form, cookie);
  }
};

}  // namespace nb::forum_test
