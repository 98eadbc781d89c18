#pragma once
// A fresh database from the installation script with one live board, an App over it, the
// real language packs and a fixed clock. Requests are built by hand and handed to the handlers.
#include <string>

#include "core/web/link_check.h"
#include "core/web/slug.h"
#include "posts/write/post_write.h"
#include "tests/support/forum_fixture.h"

namespace nb::write_test {

using Reply = testing::ApiReply;
using testing::en;
using testing::Handler;

class WriteTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    setHostResolverForTesting([](const std::string& host) -> Result<std::vector<std::string>> {
      if (host == "localhost") return std::vector<std::string>{"127.0.0.1"};
      return std::vector<std::string>{"93.184.216.34"};
    });
    board_ = insert("INSERT INTO nb_boards (slug, name, status) VALUES ('b', 'Board', 1)");
    alice_ = addUser("alice");
    bob_ = addUser("bob");
  }

  void TearDown() override {
    setHostResolverForTesting(nullptr);
    ForumFixture::TearDown();
  }

  int64_t addUser(const std::string& name) {
    return insertMember(name, {{"email", ""}, {"password", ""}, {"gid", 2}, {"status", 1}});
  }

  // A live post of the member, written straight into the table.
  int64_t addPost(int64_t user_id, int status = 1, const std::string& extra_columns = "",
                  const std::string& extra_values = "") {
    return insert(
        "INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, "
        "created_at" +
        extra_columns + ") VALUES (" + std::to_string(board_) + ", " + std::to_string(user_id) +
        ", 'text', 'Stored title', 'stored', 'Stored body text', " + std::to_string(status) + ", " +
        std::to_string(clock_ - 7200) + extra_values + ")");
  }

  Reply call(Handler handler, const SessionPtr& session, http::Values form) {
    return callApi(handler, postAs("/api/v1/post", std::move(form), session.get()));
  }

  int64_t board_ = 0;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

}  // namespace nb::write_test
