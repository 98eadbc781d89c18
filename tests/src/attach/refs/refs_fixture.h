#pragma once
// A fresh database from the installation script with helpers to add members' attachments,
// posts and comments and to read back references and attachment states.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/web/clock.h"
#include "tests/support/test_db.h"

namespace nb::refs_test {

using RefSet = std::set<std::pair<std::string, int64_t>>;  // (target type, target id)

class RefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    setClockForTesting([this] { return clock_; });
    app_ = std::make_unique<App>(std::make_shared<Config>());
  }
  void TearDown() override { setClockForTesting(nullptr); }

  // A live local attachment stored at /attach/<name>.
  int64_t addAttach(int64_t user_id, const std::string& name, int status = 1) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_attachments (user_id, attach_key, filename, storage_path, public_url, "
        "status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {user_id, "local_" + name, name, "attachments/" + name, "/attach/" + name, status, clock_});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }
  int64_t addPost(int64_t user_id) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_posts (user_id, title, body, status) VALUES (?, 't', '', 1)", {user_id});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }
  int64_t addComment(int64_t post_id, int64_t user_id, int status = 1) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_comments (post_id, user_id, body, status) VALUES (?, ?, '', ?)",
        {post_id, user_id, status});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }

  RefSet refsOf(int64_t attach_id) {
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
      EXPECT_EQ(AsInt64(Col(**row, "deleted_at")), clock_);
    }
    return {AsInt64(Col(**row, "status")), AsInt64(Col(**row, "trash_post_id"))};
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
};

}  // namespace nb::refs_test
