// The group seed and repair, and the community accounts of console administrators.
#include <string>
#include <vector>

#include "core/schema/schema.h"
#include "tests/src/core/schema/schema_fixture.h"

namespace nb {
namespace {

// Runs EnsureSchema() on databases that were built by the creation script and then changed, and
// checks what the start makes of them. Each test follows the same order: import, edit the rows,
// call EnsureSchema, read the result back with SQL. GroupCase and BackfillCase describe the
// starting rows and the expected end, one test per entry in the lists. Groups are followed through
// three tables, since the group row, its members and its permission rows must end up under
// matching gids.
struct GroupSetup {
  int gid;
  const char* name;
  int members;
};

// One starting state of the group table and the state expected after the start. With 30 members at
// gid 1 and the administrators at gid 4, for example, members_after is "1:1,4:30" and traces_after
// is "trace.1:4,trace.4:1": both sets moved with their group.
struct GroupCase {
  const char* name;
  std::vector<GroupSetup> groups;
  // After EnsureSchema: "gid:name" of every group by gid, "gid:members" of every gid that has
  // members, and "trace.<old gid>:<gid now holding it>" for each traced permission row.
  std::string groups_after;
  std::string members_after;
  std::string traces_after;
  // Base rights granted to gid 1 afterwards. Trading places carries gid 4's former rows
  // over unchanged; the next start tops them up.
  int admin_base_rights = 8;
};

class GroupRepairTest : public SchemaTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupRepairTest, LeavesGid1AsTheAdministratorsGroup) {
  // A fatal failure inside a helper only leaves that helper; this wrapper stops the test as well.
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  // The case starts from its own groups alone, so the rows already in both tables are cleared
  // first.
  exec("DELETE FROM nb_groups");
  exec("DELETE FROM nb_group_permissions");
  int next_user = 100;
  for (const GroupSetup& group : GetParam().groups) {
    exec("INSERT INTO nb_groups (gid, group_name, is_system) VALUES (?, ?, 1)",
         {group.gid, group.name});
    // A permission row that shows where this group's rights went.
    exec("INSERT INTO nb_group_permissions (gid, perm_key, perm_value) VALUES (?, ?, 1)",
         {group.gid, "trace." + std::to_string(group.gid)});
    // next_user runs on across the groups and is never reset, so ids, names and slugs stay unique
    // over the whole case.
    for (int i = 0; i < group.members; ++i, ++next_user) {
      const std::string name = "m" + std::to_string(next_user);
      exec(
          "INSERT INTO nb_users (id, username, display_name, profile_slug, gid) VALUES (?, ?, ?, "
          "?, ?)",
          {next_user, name, name, name, group.gid});
    }
  }

  EnsureSchema();

  EXPECT_EQ(text("SELECT GROUP_CONCAT(gid, ':', group_name ORDER BY gid) FROM nb_groups"),
            GetParam().groups_after);
  // The count needs the inner query, because one aggregate can't be nested directly in another.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(g, ':', n ORDER BY g) FROM "
                 "(SELECT gid AS g, COUNT(*) AS n FROM nb_users GROUP BY gid) t"),
            GetParam().members_after);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(perm_key, ':', gid ORDER BY perm_key) "
                 "FROM nb_group_permissions WHERE perm_key LIKE 'trace.%'"),
            GetParam().traces_after);
  // Only the eight base keys with value 1 are counted, so the trace rows don't affect the number.
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_group_permissions WHERE gid = 1 AND perm_value = 1 "
                   "AND perm_key IN ('post.create', 'comment.create', 'vote.cast', "
                   "'report.create', 'subscribe.manage', 'block.manage', 'profile.edit', "
                   "'attach.upload')"),
            GetParam().admin_base_rights);
}

// An empty table gets all six groups, but a table with any row gets just what the site can't do
// without: the VIP case gains 1, 5 and 6, not 2, 3 or 4. When another group holds gid 1, it
// becomes the restricted group at 4 and takes its members along, so the three members of 普通会员 end
// as "4:3".
INSTANTIATE_TEST_SUITE_P(
    Scenarios, GroupRepairTest,
    ::testing::Values(GroupCase{"empty_table",
                                {},
                                "1:管理员,2:普通会员,3:信任会员,4:受限用户,5:新注册用户,6:只读会员",
                                "",
                                ""},
                      GroupCase{"one_custom_group",
                                {{7, "VIP", 2}},
                                "1:管理员,5:新注册用户,6:只读会员,7:VIP",
                                "7:2",
                                "trace.7:7"},
                      GroupCase{"admin_already_at_1",
                                {{1, "管理员", 1}, {4, "受限用户", 2}},
                                "1:管理员,4:受限用户,5:新注册用户,6:只读会员",
                                "1:1,4:2",
                                "trace.1:1,trace.4:4"},
                      GroupCase{"admin_at_4_trades_places",
                                {{1, "受限用户", 30}, {4, "管理员", 1}},
                                "1:管理员,4:受限用户,5:新注册用户,6:只读会员",
                                "1:1,4:30",
                                "trace.1:4,trace.4:1",
                                0},
                      GroupCase{"other_group_at_1_moves_to_new_4",
                                {{1, "普通会员", 3}},
                                "1:管理员,4:受限用户,5:新注册用户,6:只读会员",
                                "4:3",
                                "trace.1:4"}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

// Joining the gids instead of counting them shows which group is the default, and a second one
// would appear as "2,…".
TEST_F(SchemaTest, EmptyGroupTableGetsOneDefaultGroup) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  exec("DELETE FROM nb_groups");
  EnsureSchema();
  EXPECT_EQ(text("SELECT GROUP_CONCAT(gid) FROM nb_groups WHERE is_default = 1"), "2");
}

// Group 4 takes over every row group 1 held (including those seeded earlier in the same start)
// and gets the missing base keys with the restricted values.
TEST_F(SchemaTest, MovedRestrictedGroupKeepsMovedValuesAndGetsTheRest) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  exec("DELETE FROM nb_groups WHERE gid = 4");
  // Any name other than the administrators' own makes the start treat gid 1 as taken by another
  // group and move it.
  exec("UPDATE nb_groups SET group_name = 'Members' WHERE gid = 1");
  exec("DELETE FROM nb_group_permissions WHERE gid IN (1, 4)");
  exec("INSERT INTO nb_group_permissions (gid, perm_key, perm_value) VALUES (1, 'post.create', 1)");
  EnsureSchema();
  // post.create=1 is the row inserted above, kept although the restricted group would otherwise
  // not have that right; comment.create=0 and vote.cast=0 show the restricted values filling the
  // gaps.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(perm_key, '=', perm_value ORDER BY perm_key) "
                 "FROM nb_group_permissions WHERE gid = 4"),
            "attach.upload=1,block.manage=0,comment.create=0,dist.export=1,dist.sync=1,"
            "post.create=1,profile.edit=1,report.create=0,subscribe.manage=0,vote.cast=0");
}

// The administrators' group sits at gid 4 when the site starts; console accounts must end up
// in it, not in the restricted group that takes gid 4's place.
struct BackfillCase {
  const char* name;
  bool admin_group_at_4;
  const char* member_email;  // nullptr: no member named like the administrator
  int member_gid;
  // Has no effect without a member_email, since the id written to the console row is then 0.
  bool admin_linked_to_member;  // the console row already points at the member
  // After: the member's gid (or of the account made for the administrator), whether the
  // console row is linked to it, and a text the log must hold ("" for none).
  int gid_after;
  bool linked_after;
  const char* log_holds;
};

class AdminBackfillTest : public SchemaTest, public ::testing::WithParamInterface<BackfillCase> {};

TEST_P(AdminBackfillTest, PutsAdministratorsIntoTheAdministratorsGroup) {
  const BackfillCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  // The two names are swapped by way of 'tmp', so groups 1 and 4 never bear the same name between
  // the steps.
  if (c.admin_group_at_4) {
    exec("UPDATE nb_groups SET group_name = 'tmp' WHERE gid = 1");
    exec("UPDATE nb_groups SET group_name = '管理员' WHERE gid = 4");
    exec("UPDATE nb_groups SET group_name = '受限用户' WHERE gid = 1");
  }
  int64_t member_id = 0;
  if (c.member_email) {
    member_id = 50;
    exec(
        "INSERT INTO nb_users (id, username, email, display_name, profile_slug, gid) "
        "VALUES (50, 'admin', ?, 'Admin', 'admin-slug', ?)",
        {c.member_email, c.member_gid});
  }
  exec(
      "INSERT INTO nb_admins (username, password, email, user_id) "
      "VALUES ('admin', '$2b$10$hash', 'admin@example.com', ?)",
      {c.admin_linked_to_member ? member_id : 0});

  ::testing::internal::CaptureStderr();
  // Standard error is captured around this call alone, so the log holds nothing from the setup.
  EnsureSchema();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(text("SELECT group_name FROM nb_groups WHERE gid = 1"), "管理员");
  // Without a member the start has to create the account, so its id is looked up by name; if none
  // was made, the checks below fail.
  const int64_t account =
      c.member_email ? member_id : number("SELECT id FROM nb_users WHERE username = 'admin'");
  EXPECT_EQ(number("SELECT gid FROM nb_users WHERE id = ?", {account}), c.gid_after);
  EXPECT_EQ(number("SELECT user_id FROM nb_admins WHERE username = 'admin'"),
            c.linked_after ? account : 0);
  if (*c.log_holds) {
    EXPECT_NE(log.find(c.log_holds), std::string::npos) << log;
  } else {
    // Cases that expect no message require complete silence, so any new line written to standard
    // error during a start fails them.
    EXPECT_EQ(log, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, AdminBackfillTest,
    ::testing::Values(
        BackfillCase{"new_account", false, nullptr, 0, false, 1, true, ""},
        BackfillCase{"new_account_admin_group_at_4", true, nullptr, 0, false, 1, true, ""},
        BackfillCase{"member_without_email_admin_group_at_4", true, "", 4, false, 1, true, ""},
        BackfillCase{"linked_member_admin_group_at_4", true, "x@example.com", 4, true, 1, true, ""},
        BackfillCase{"member_with_same_email_in_other_case", false, " Admin@Example.COM ", 2, false,
                     1, true, ""},
        BackfillCase{"member_with_other_email_left_alone", false, "someone@example.com", 2, false,
                     2, false, "backfill admin user admin: member 50 has another e-mail"}),
    [](const ::testing::TestParamInfo<BackfillCase>& info) { return info.param.name; });

TEST_F(SchemaTest, NewAdministratorAccountIsSubscribedOnceAndKeptOnLaterStarts) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  exec("INSERT INTO nb_admins (username, password, email) VALUES ('admin', 'h', 'a@example.com')");
  EnsureSchema();
  const int64_t account = number("SELECT user_id FROM nb_admins WHERE username = 'admin'");
  ASSERT_GT(account, 0);
  // The new account takes over the console row's name, e-mail and stored password as they are.
  // CONCAT_WS leaves out NULL columns, so a NULL in any of them would shorten the text and fail
  // the comparison.
  EXPECT_EQ(text("SELECT CONCAT_WS('|', username, display_name, email, password, gid, status, "
                 "conduct_ok) FROM nb_users WHERE id = ?",
                 {account}),
            "admin|admin|a@example.com|h|1|1|1");
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_subscriptions s JOIN nb_boards b ON b.id = s.board_id "
                   "WHERE s.user_id = ? AND b.slug = 'lounge'",
                   {account}),
            1);
  // Moving the account to gid 2 by hand gives the second start something to repair: it must go
  // back to 1 without a second account being made.
  exec("UPDATE nb_users SET gid = 2 WHERE id = ?", {account});
  EnsureSchema();
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_users WHERE username = 'admin'"), 1);
  EXPECT_EQ(number("SELECT gid FROM nb_users WHERE id = ?", {account}), 1);
}

}  // namespace
}  // namespace nb
