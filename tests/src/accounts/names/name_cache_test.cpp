// The member name store: names are read once, forgotten on change, aged out, and never kept
// from a read that crossed a change.
#include "accounts/names/name_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/web/clock.h"
#include "tests/support/test_db.h"

using namespace nb;

namespace {

using Clock = std::chrono::steady_clock;

class MemberNameStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.Exec(
        "CREATE TABLE nb_users (id INT AUTO_INCREMENT PRIMARY KEY, username VARCHAR(64) NOT NULL,"
        " display_name VARCHAR(64) NOT NULL DEFAULT '', profile_slug VARCHAR(32) NOT NULL"
        " DEFAULT '') DEFAULT CHARSET=utf8mb4"));
    ASSERT_FALSE(db_.Init("nb_"));
    setSteadyClockForTesting([this] { return now_; });
  }
  void TearDown() override { setSteadyClockForTesting(nullptr); }

  int64_t addUser(const std::string& username, const std::string& display_name) {
    Result<int64_t> id = DB()->InsertPrepared(
        "INSERT INTO nb_users (username, display_name, profile_slug) VALUES (?,?,?)",
        {username, display_name, "s_" + username});
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : 0;
  }

  void rename(int64_t id, const std::string& display_name) {
    ASSERT_FALSE(db_.Exec("UPDATE nb_users SET display_name = '" + display_name +
                          "' WHERE id = " + std::to_string(id)));
  }

  // The names, and how many statements reading them took.
  std::pair<MemberNameMap, int> namesOf(const std::vector<int64_t>& ids) {
    int statements = 0;
    StatementObserverScope watch([&](const std::string&, const Args&) { ++statements; });
    Result<MemberNameMap> names = memberNames(ids);
    EXPECT_TRUE(names.ok());
    return {names.ok() ? *names : MemberNameMap{}, statements};
  }

  nb::testing::TestDatabase db_;
  Clock::time_point now_ = Clock::now();
};

TEST_F(MemberNameStoreTest, NamesAreReadOnceThenForgottenOnChangeOrWithAge) {
  const int64_t alice = addUser("alice", "Alice");
  const int64_t bob = addUser("bob", "Bob");

  auto [first, first_reads] = namesOf({alice, bob, alice, 999});
  EXPECT_EQ(first_reads, 1);
  ASSERT_EQ(first.size(), 2u);  // no row, no names
  EXPECT_EQ(first[alice].username, "alice");
  EXPECT_EQ(first[alice].display_name, "Alice");
  EXPECT_EQ(first[bob].profile_slug, "s_bob");

  auto [kept, kept_reads] = namesOf({bob, alice});
  EXPECT_EQ(kept_reads, 0);
  EXPECT_EQ(kept[bob].display_name, "Bob");

  rename(alice, "Alicia");
  forgetMemberNames(alice);
  EXPECT_EQ(namesOf({alice}).first[alice].display_name, "Alicia");

  rename(bob, "Robert");  // by hand: this process is not told
  EXPECT_EQ(namesOf({bob}).first[bob].display_name, "Bob");
  now_ += kMemberNamesLifetime;
  EXPECT_EQ(namesOf({bob}).first[bob].display_name, "Robert");
}

TEST_F(MemberNameStoreTest, AReadThatCrossesAChangeIsNotKept) {
  const int64_t alice = addUser("alice", "Alice");
  {
    // The member changes their name (and the change forgets them) while the read is under way.
    StatementObserverScope change([&](const std::string&, const Args&) {
      forgetMemberNames(alice);
    });
    ASSERT_TRUE(memberNames({alice}).ok());
  }
  EXPECT_EQ(namesOf({alice}).second, 1);
  EXPECT_EQ(namesOf({alice}).second, 0);
}

TEST_F(MemberNameStoreTest, ManyMembersAreReadInBatchesAndANewDatabaseStartsAfresh) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(addUser("m" + std::to_string(i), ""));
  auto [names, reads] = namesOf(ids);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(names.size(), 300u);
  EXPECT_EQ(names[ids[299]].username, "m299");

  // The same ids in another database (as each test or a new configuration has) are other members.
  ASSERT_FALSE(db_.Exec("DELETE FROM nb_users"));
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_users (id, username) VALUES (" + std::to_string(ids[0]) +
                        ", 'other')"));
  ASSERT_FALSE(db_.Init("nb_"));
  EXPECT_EQ(namesOf({ids[0]}).first[ids[0]].username, "other");
}

}  // namespace
