// Group permissions, the permission guard's answer and the group of new members.
#include "core/guards/guards.h"
#include "tests/src/core/guards/guard_fixture.h"

namespace nb::guards_test {
namespace {

class PermissionTest : public GuardTest {
 protected:
  void SetUp() override {
    // The base SetUp creates the tables and must come before the inserts.
    GuardTest::SetUp();
    exec(
        "INSERT INTO nb_groups (gid, group_name, status, is_default) VALUES "
        "(2, 'members', 1, 0), (3, 'paused', 0, 0)");
    // custom.key holds 2 to show that only the value 1 grants, not just any value other than zero.
    // Group 3 is given post.create although it is disabled, so a refusal there can only come from
    // the group's status.
    exec(
        "INSERT INTO nb_group_permissions (gid, perm_key, perm_value) VALUES "
        "(2, 'post.create', 1), (2, 'vote.cast', 0), (2, 'custom.key', 2), "
        "(3, 'post.create', 1)");
    addUser(7, "active_group", 2, 1);
    addUser(8, "paused_group", 3, 1);
    addUser(9, "banned_but_granted", 2, 2);
  }
};

// A permission without a row, an empty key, user 0 and a user who does not exist are all plain
// refusals. Member 9 is banned and still granted, so callers that care about bans must ask
// userBanned separately.
TEST_F(PermissionTest, OnlyAnActiveGroupWithValueOneGrants) {
  struct Case {
    int64_t user;
    const char* key;
    bool granted;
  } cases[] = {
      {7, "post.create", true},    {7, "vote.cast", false},
      {7, "custom.key", false},    {7, "report.create", false},
      {8, "post.create", false},  // group disabled
      {9, "post.create", true},   // member status not looked at
      {0, "post.create", false},   {7, "", false},
      {404, "post.create", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasUserPerm(*app_, c.user, c.key), c.granted) << c.user << " " << c.key;
  }
}

TEST_F(PermissionTest, RequireUserPermAnswersWithTheLabel) {
  http::Response granted;
  EXPECT_TRUE(requireUserPerm(*app_, granted, 7, "post.create"));
  EXPECT_FALSE(granted.written());

  http::Response refused;
  EXPECT_FALSE(requireUserPerm(*app_, refused, 8, "post.create"));
  // A known key is shown by its label, while an unknown one such as x.unknown is shown as it
  // stands.
  EXPECT_EQ(refused.body,
            "{\"error_code\":403,\"message\":\"Not allowed: 发帖\",\"success\":false}\n");

  http::Response unknown;
  EXPECT_FALSE(requireUserPerm(*app_, unknown, 7, "x.unknown"));
  EXPECT_EQ(unknown.body,
            "{\"error_code\":403,\"message\":\"Not allowed: x.unknown\",\"success\":false}\n");
}

TEST_F(PermissionTest, DefaultRegisterGroup) {
  // Group 2 is the fallback, used when no enabled group is marked as default and also when the
  // groups cannot be read.
  EXPECT_EQ(defaultRegisterGID(*app_), 2);  // no default group
  exec(
      "INSERT INTO nb_groups (gid, group_name, status, is_default) VALUES "
      "(5, 'd5', 1, 1), (4, 'd4-off', 0, 1), (6, 'd6', 1, 1)");
  // Group 4 has the lowest number of the three defaults but is disabled, so the choice falls on 5,
  // the lower of the two enabled ones.
  EXPECT_EQ(defaultRegisterGID(*app_), 5);
  exec("RENAME TABLE nb_groups TO nb_groups_away");
  EXPECT_EQ(defaultRegisterGID(*app_), 2);
}

TEST_F(PermissionTest, WithoutDatabase) {
  SetDBForTesting(nullptr);
  EXPECT_FALSE(HasUserPerm(*app_, 7, "post.create"));
  EXPECT_EQ(defaultRegisterGID(*app_), 2);
  // Not being able to read is reported apart from kBarred, the answer for a missing row, so that
  // requireUser can avoid revoking sessions over a database fault.
  EXPECT_EQ(userBanned(*app_, 7), UserBanState::kReadFailed);
}

}  // namespace
}  // namespace nb::guards_test
