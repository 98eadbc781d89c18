/*
 * Seeds rows directly in the tables and reads the results back with plain SQL, so a test's
 * expectations do not depend on the code it exercises. The add helpers return an int64_t id, which
 * the test passes on and later gives to a reader. Creation and deletion times are tied to the
 * inherited clock_, so a test that moves it must mind the order of its steps.
 */
#pragma once
// A fresh database from the installation script with helpers to add members' attachments,
// posts and comments and to read back references and attachment states.
#include <set>
#include <string>
#include <utility>

#include "tests/support/forum_fixture.h"

namespace nb::refs_test {

using RefSet = std::set<std::pair<std::string, int64_t>>;  // (target type, target id)

class RefsTest : public testing::ForumFixture {
 protected:
  // A live local attachment stored at /attach/<name>.
  int64_t addAttach(int64_t user_id, const std::string& name, int status = 1) {
    // Key, path and address all derive from the name, so two calls with one name give rows that
    // share them.
    return insertRow("nb_attachments", {{"user_id", user_id},
                                        {"attach_key", "local_" + name},
                                        {"filename", name},
                                        {"storage_path", "attachments/" + name},
                                        {"public_url", "/attach/" + name},
                                        {"status", status},
                                        {"created_at", clock_}});
  }
  int64_t addPost(int64_t user_id) {
    return insertPost({{"user_id", user_id}, {"title", "t"}, {"body", ""}, {"status", 1}});
  }
  int64_t addComment(int64_t post_id, int64_t user_id, int status = 1) {
    return insertComment(
        {{"post_id", post_id}, {"user_id", user_id}, {"body", ""}, {"status", status}});
  }

  int64_t imageCount(int64_t post_id) {
    auto count = DB()->GetOnePrepared("SELECT image_count FROM nb_posts WHERE id = ?", {post_id});
    EXPECT_TRUE(count.ok());
    // A failed query yields -1, which no real count equals, so the caller's comparison fails too.
    return count ? AsInt64(*count) : -1;
  }

  RefSet refsOf(int64_t attach_id) {
    // Being a set, the result ignores row order and folds equal pairs into one.
    RefSet refs;
    auto rows = DB()->GetAllPrepared(
        "SELECT target_type, target_id FROM nb_attachment_refs WHERE attach_id = ?", {attach_id});
    EXPECT_TRUE(rows.ok());
    if (rows) {
      for (const Row& row : *rows) {
        refs.emplace(AsString(Col(row, "target_type")), AsInt64(Col(row, "target_id")));
      }
    }
    return refs;
  }
  // The attachment's status and trash post: {1, 0} while live.
  std::pair<int64_t, int64_t> stateOf(int64_t attach_id) {
    auto row = DB()->GetRowPrepared(
        "SELECT status, trash_post_id, deleted_at FROM nb_attachments WHERE id = ?", {attach_id});
    EXPECT_TRUE(row.ok() && row->has_value());
    if (!row || !row->has_value()) return {-1, -1};
    if (AsInt64(Col(**row, "status")) == 0) {
      // A status 0 row must carry the current clock_ as deletion time; moving clock_ between the
      // deletion and this call makes the check fail.
      EXPECT_EQ(AsInt64(Col(**row, "deleted_at")), clock_);
    }
    return {AsInt64(Col(**row, "status")), AsInt64(Col(**row, "trash_post_id"))};
  }
};

}  // namespace nb::refs_test
