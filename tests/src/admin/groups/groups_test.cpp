// The group actions and the groups page: the validation table, the default flag moving in the
// same transaction as the save, deletion that keeps every member in a group that exists, the
// administrators' group kept in working order, and permission saves that hold at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.h"
#include "core/guards/guards.h"
#include "core/moderation/mod_log.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Sends the group save, delete and permission forms to the console endpoints, then reads the
// tables directly to compare what each request left behind with what it answered. The tests lean
// on seeded rows: group 1 is the administrators' group, group 2 carries the default flag at the
// start. Extra groups come from create(), which goes through the same endpoint as the tests, while
// members and odd states are set up with plain SQL. Membership, the default flag, permission rows
// and log rows are checked together, because one request may touch several of them.
class GroupsTest : public ConsoleTest {
 protected:
  int64_t groups() { return count("SELECT COUNT(*) FROM nb_groups"); }
  // The action is pasted into the SQL as it stands, so pass only plain literals.
  int64_t modRows(const std::string& action) {
    return count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = '" + action + "'");
  }
  int64_t defaultFlag(int64_t gid) {
    return count("SELECT is_default FROM nb_groups WHERE gid = " + std::to_string(gid));
  }
  // Reads the stored value, not a number of rows: 0 means the row exists and denies, 1 means it
  // grants.
  int64_t perm(int64_t gid, const std::string& key) {
    return count("SELECT perm_value FROM nb_group_permissions WHERE gid = " + std::to_string(gid) +
                 " AND perm_key = '" + key + "'");
  }
  // Sends no gid, which is what makes the endpoint insert instead of update. A refused save is
  // recorded but does not stop the caller, and an answer without a gid yields 0. Passing "1" as
  // is_default takes the flag away from whichever group held it.
  int64_t create(const std::string& name, const std::string& is_default = "0") {
    Reply made = api("group", {{"group_name", {name}}, {"is_default", {is_default}}});
    EXPECT_TRUE(made.ok()) << made.res.body;
    return made.body["data"].value("gid", int64_t{0});
  }
};

// The cases run one after another on the same database with no reset, so a single stray write by
// any of them shows in the checks after the loop.
TEST_F(GroupsTest, RefusalsAnswerClearlyAndWriteNothing) {
  std::string name64, name65;
  // Each of these characters takes three bytes in UTF-8, so the 64-character name is 192 bytes
  // long. A limit that counted bytes would refuse it, and the last check of this test would fail.
  for (int i = 0; i < 64; ++i) name64 += "组";
  name65 = name64 + "组";
  const struct {
    const char* action;
    http::Values form;
    int code;
    std::string message;
  } cases[] = {
      {"group", {{"group_name", {""}}}, 400, en("api.t064")},
      {"group", {{"group_name", {" \t "}}}, 400, en("api.t064")},
      {"group", {{"group_name", {name65}}}, 400, en("api.t065")},
      {"group",
       {{"group_name", {"ok"}}, {"group_desc", {std::string(256, 'd')}}},
       400,
       en("admin_groups.desc_too_long")},
      {"group", {{"group_name", {"bad \xff"}}}, 400, ""},
      {"group", {{"gid", {"abc"}}, {"group_name", {"ok"}}}, 400, en("api.bad_id")},
      {"group", {{"gid", {"-3"}}, {"group_name", {"ok"}}}, 400, en("api.bad_id")},
      {"group", {{"gid", {"999"}}, {"group_name", {"ok"}}}, 400, en("api.s417")},
      {"group",
       {{"gid", {"1"}}, {"group_name", {"Admins"}}, {"status", {"0"}}},
       400,
       en("admin_groups.admin_group_active")},
      {"group", {{"group_name", {"普通会员"}}, {"is_default", {"1"}}}, 500, en("api.t067")},
      {"group",
       {{"gid", {"3"}}, {"group_name", {"普通会员"}}, {"is_default", {"1"}}},
       500,
       en("api.t066")},
      {"group/delete", {}, 400, en("api.bad_id")},
      {"group/delete", {{"gid", {"1x"}}}, 400, en("api.bad_id")},
      {"group/delete", {{"gid", {"999"}}}, 400, en("api.s417")},
      {"group/delete", {{"gid", {"4"}}}, 400, en("api.t068")},
      {"group/perms", {{"gid", {"0"}}}, 400, en("api.bad_id")},
      {"group/perms", {{"gid", {"999"}}, {"perm_post.create", {"1"}}}, 400, en("api.s417")},
  };
  const int64_t before = groups();
  for (const auto& c : cases) {
    Reply reply = api(c.action, c.form);
    EXPECT_EQ(reply.code(), c.code) << c.action << " " << reply.res.body;
    // An empty message compares the code alone; the name with an invalid UTF-8 byte uses this.
    if (!c.message.empty()) EXPECT_EQ(reply.message(), c.message) << c.action;
  }
  EXPECT_EQ(groups(), before);
  EXPECT_EQ(defaultFlag(2), 1);  // the refused default saves cleared nothing
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
  // One case tried to disable group 1 and rename it in the same form. Status and name must both be
  // unchanged, so the save is refused as a whole and not just stripped of its status.
  EXPECT_EQ(count("SELECT status FROM nb_groups WHERE gid = 1"), 1);
  EXPECT_EQ(count("SELECT group_name = '管理员' FROM nb_groups WHERE gid = 1"), 1);

  // 64 Han characters fit.
  EXPECT_GT(create(name64), 0);
}

// The switches are sent as "false" and "on" on purpose: values that look like a no and a yes must
// both fall back to the defaults of a new group.
TEST_F(GroupsTest, ANewGroupMayOnlyEditProfilesAndOnlyExactSwitchesCount) {
  Reply made = api("group", {{"group_name", {" Crew "}},
                             {"group_desc", {"Boat crew"}},
                             {"sort_order", {"7"}},
                             {"status", {"false"}},
                             {"is_default", {"on"}}});
  ASSERT_TRUE(made.ok()) << made.res.body;
  EXPECT_EQ(made.message(), en("api.s421"));
  const int64_t gid = made.body["data"].value("gid", int64_t{0});
  // Also stops the test on the 0 that stands for an answer without an id, since the queries below
  // need a real row.
  ASSERT_GT(gid, 6);
  Rows row = *db_.Query(
      "SELECT group_name, group_desc, is_system, is_default, status, sort_order "
      "FROM nb_groups WHERE gid = " +
      std::to_string(gid));
  // The name was sent as " Crew " and is stored trimmed.
  EXPECT_EQ(row[0]["group_name"], "Crew");
  EXPECT_EQ(AsInt64(row[0]["status"]), 1);      // only "0" disables
  EXPECT_EQ(AsInt64(row[0]["is_default"]), 0);  // only "1" makes it the default
  EXPECT_EQ(AsInt64(row[0]["is_system"]), 0);
  EXPECT_EQ(AsInt64(row[0]["sort_order"]), 7);
  // Ten rows whose values add up to 1, with profile.edit holding that 1, mean the refused
  // permissions are written out as rows of 0 instead of being left missing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_group_permissions WHERE gid = " + std::to_string(gid)),
            10);
  EXPECT_EQ(
      count("SELECT SUM(perm_value) FROM nb_group_permissions WHERE gid = " + std::to_string(gid)),
      1);
  EXPECT_EQ(perm(gid, "profile.edit"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'group_create' AND "
                  "target_type = 'group' AND note = 'Crew' AND target_id = " +
                  std::to_string(gid)),
            1);
}

TEST_F(GroupsTest, TheDefaultFlagMovesWithTheSaveThatSetsIt) {
  // The insert path has to clear group 2's flag as well as set its own.
  const int64_t crew = create("Crew", "1");
  EXPECT_EQ(defaultFlag(crew), 1);
  EXPECT_EQ(defaultFlag(2), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_groups WHERE is_default = 1"), 1);

  // Group 2 takes it back.
  Reply back = api("group", {{"gid", {"2"}}, {"group_name", {"普通会员"}}, {"is_default", {"1"}}});
  ASSERT_TRUE(back.ok()) << back.res.body;
  EXPECT_EQ(defaultFlag(2), 1);
  EXPECT_EQ(defaultFlag(crew), 0);

  // A save that fails leaves the flag where it was: the clearing rolls back with it.
  Reply clash =
      api("group",
          {{"gid", {std::to_string(crew)}}, {"group_name", {"信任会员"}}, {"is_default", {"1"}}});
  // The name belongs to another group, so the update fails after asking for the flag. The next
  // request does the same through the insert path, with the name Crew already taken.
  EXPECT_EQ(clash.code(), 500);
  Reply dup = api("group", {{"group_name", {"Crew"}}, {"is_default", {"1"}}});
  EXPECT_EQ(dup.code(), 500);
  EXPECT_EQ(defaultFlag(2), 1);
  EXPECT_EQ(defaultFlag(crew), 0);
  EXPECT_EQ(defaultRegisterGID(*app_), 2);

  // Saving the default group without the flag leaves none; new members then go to group 2.
  ASSERT_TRUE(api("group", {{"gid", {"2"}}, {"group_name", {"普通会员"}}}).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_groups WHERE is_default = 1"), 0);
  EXPECT_EQ(defaultRegisterGID(*app_), 2);
  // Two updates succeeded: the one that gave group 2 the flag and the one that dropped it.
  // Creation is logged under another action, and the failed saves log nothing.
  EXPECT_EQ(modRows("group_save"), 2);
}

// Four threads keep taking the flag from each other. If one save could clear and set between the
// clear and the set of another, two groups could end up flagged.
TEST_F(GroupsTest, ConcurrentDefaultSavesLeaveExactlyOneDefault) {
  std::vector<int64_t> gids;
  for (const char* name : {"Crew", "Deck", "Galley", "Bridge"}) gids.push_back(create(name));
  std::vector<std::thread> admins;
  std::atomic<int> saved{0};
  for (size_t i = 0; i < gids.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The other locals are shared by reference, which holds because all threads are joined before
    // the test ends.
    admins.emplace_back([&, i] {
      // Each thread sends its group's own name again, in the order the groups were created, so no
      // save can fail on a name clash.
      const std::string names[] = {"Crew", "Deck", "Galley", "Bridge"};
      for (int round = 0; round < 5; ++round) {
        Reply reply = api("group", {{"gid", {std::to_string(gids[i])}},
                                    {"group_name", {names[i]}},
                                    {"is_default", {"1"}}});
        if (reply.ok()) ++saved;
      }
    });
  }
  for (std::thread& t : admins) t.join();
  // Four threads times five rounds: no save may be lost to a lock conflict either.
  EXPECT_EQ(saved.load(), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_groups WHERE is_default = 1"), 1);
}

TEST_F(GroupsTest, DeletingMovesTheMembersToTheDefaultGroupFirst) {
  const int64_t crew = create("Crew");
  const int64_t sailor = addUser("sailor");
  const int64_t cook = addUser("cook");
  exec("UPDATE nb_users SET gid = " + std::to_string(crew) + " WHERE id IN (" +
       std::to_string(sailor) + "," + std::to_string(cook) + ")");
  // Created after the members were placed, and flagged as default, so the target of the move is
  // the current default group and not simply group 2.
  const int64_t deckhands = create("Deckhands", "1");

  Reply refused = api("group/delete", {{"gid", {std::to_string(deckhands)}}});
  EXPECT_EQ(refused.code(), 400);
  EXPECT_EQ(refused.message(), en("api.t069"));

  Reply deleted = api("group/delete", {{"gid", {std::to_string(crew)}}});
  ASSERT_TRUE(deleted.ok()) << deleted.res.body;
  EXPECT_EQ(deleted.message(), en("api.t077"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE gid = " + std::to_string(deckhands)), 2);
  // The permission rows go with the group; otherwise they would be left pointing at a gid that no
  // longer exists.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_group_permissions WHERE gid = " + std::to_string(crew)),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_groups WHERE gid = " + std::to_string(crew)), 0);
  // The note keeps the name, which can no longer be looked up once the group row is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'group_delete' AND "
                  "note = 'Crew' AND target_id = " +
                  std::to_string(crew)),
            1);
  // No member is left in a group that does not exist.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users u LEFT JOIN nb_groups g ON g.gid = u.gid "
                  "WHERE g.gid IS NULL"),
            0);
}

TEST_F(GroupsTest, ADeleteWithNowhereToMoveTheMembersChangesNothing) {
  const int64_t crew = create("Crew");
  const int64_t sailor = addUser("sailor");
  exec("UPDATE nb_users SET gid = " + std::to_string(crew) +
       " WHERE id = " + std::to_string(sailor));
  // No default group, and the fallback group 2 is gone.
  exec("UPDATE nb_groups SET is_default = 0");
  exec("DELETE FROM nb_groups WHERE gid = 2");
  Reply refused = api("group/delete", {{"gid", {std::to_string(crew)}}});
  EXPECT_EQ(refused.code(), 409);
  EXPECT_EQ(refused.message(), en("admin_groups.no_target"));
  // The member and all ten permission rows are still in place, so nothing was removed before the
  // missing target was noticed.
  EXPECT_EQ(count("SELECT gid FROM nb_users WHERE id = " + std::to_string(sailor)), crew);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_group_permissions WHERE gid = " + std::to_string(crew)),
            10);
  EXPECT_EQ(modRows("group_delete"), 0);
}

TEST_F(GroupsTest, TheAdministratorsGroupStaysActiveAndCannotBeDeleted) {
  // The configured administrators' group may be one made in the console.
  const int64_t crew = create("Crew");
  // Changed in the running configuration, which shows that the protection follows the configured
  // id and not the number 1.
  app_->Cfg->Admin.GID = crew;
  exec("UPDATE nb_users SET gid = " + std::to_string(crew) +
       " WHERE id = " + std::to_string(member_id_));
  Reply kept = api("group/delete", {{"gid", {std::to_string(crew)}}});
  EXPECT_EQ(kept.code(), 400);
  EXPECT_EQ(kept.message(), en("admin_groups.admin_group_kept"));
  // The id and name are valid, so only the status can be the ground for refusal.
  Reply off =
      api("group", {{"gid", {std::to_string(crew)}}, {"group_name", {"Crew"}}, {"status", {"0"}}});
  EXPECT_EQ(off.message(), en("admin_groups.admin_group_active"));
  EXPECT_EQ(count("SELECT status FROM nb_groups WHERE gid = " + std::to_string(crew)), 1);
  // Renaming and reordering stay open; the console session still works afterwards.
  Reply renamed =
      api("group",
          {{"gid", {std::to_string(crew)}}, {"group_name", {"Bridge"}}, {"sort_order", {"1"}}});
  ASSERT_TRUE(renamed.ok()) << renamed.res.body;
  // No perm_ field is sent, so this clears the catalogue permissions of the administrators' group,
  // and the request must still be accepted.
  EXPECT_TRUE(api("group/perms", {{"gid", {std::to_string(crew)}}}).ok());
}

// The same app object answers the permission checks before and after each save, so an answer
// remembered from before the save would show up here.
TEST_F(GroupsTest, PermissionSavesHoldFromTheNextCheck) {
  const int64_t member = addUser("sailor");  // in group 2
  EXPECT_TRUE(HasUserPerm(*app_, member, "post.create"));
  exec("INSERT INTO nb_group_permissions (gid, perm_key, perm_value) VALUES (2, 'legacy.key', 1)");

  // A save replaces the whole catalogue: a permission that is not in the form is stored as 0, not
  // left as it was.
  Reply none = api("group/perms", {{"gid", {"2"}}});
  ASSERT_TRUE(none.ok()) << none.res.body;
  EXPECT_EQ(none.message(), en("api.s425"));
  EXPECT_EQ(count("SELECT SUM(perm_value) FROM nb_group_permissions WHERE gid = 2 AND "
                  "perm_key <> 'legacy.key'"),
            0);
  EXPECT_EQ(perm(2, "legacy.key"), 1);  // keys outside the catalogue are left alone
  EXPECT_FALSE(HasUserPerm(*app_, member, "post.create"));

  Reply some = api("group/perms", {{"gid", {"2"}},
                                   {"perm_post.create", {"1"}},
                                   {"perm_vote.cast", {"on"}},
                                   {"perm_comment.create", {"0"}}});
  ASSERT_TRUE(some.ok());
  EXPECT_TRUE(HasUserPerm(*app_, member, "post.create"));
  EXPECT_FALSE(HasUserPerm(*app_, member, "vote.cast"));  // only "1" grants
  EXPECT_FALSE(HasUserPerm(*app_, member, "comment.create"));

  // A group without rows gets them; a disabled group grants nothing.
  exec("DELETE FROM nb_group_permissions WHERE gid = 2 AND perm_key = 'dist.export'");
  // With the row deleted, a bare update would match nothing, so the save has to insert it.
  ASSERT_TRUE(api("group/perms", {{"gid", {"2"}}, {"perm_dist.export", {"1"}}}).ok());
  EXPECT_EQ(perm(2, "dist.export"), 1);
  // The default flag is sent again because leaving it out would clear it. The grant was seen at 1
  // just before, so the refusal that follows comes from the disabled status.
  ASSERT_TRUE(
      api("group",
          {{"gid", {"2"}}, {"group_name", {"普通会员"}}, {"status", {"0"}}, {"is_default", {"1"}}})
          .ok());
  EXPECT_FALSE(HasUserPerm(*app_, member, "dist.export"));
  // One row for each of the three permission saves; disabling the group is a group save and is not
  // counted here.
  EXPECT_EQ(modRows("group_perms"), 3);
}

TEST_F(GroupsTest, ThePageShowsEveryGroupWithItsPermissionRow) {
  // The markup in the name must reach the page escaped, not as a tag.
  const int64_t crew = create("Crew <b>");
  http::Response res = page("/admin/groups", cookieOf(admin_));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "Crew &lt;b&gt;"));
  EXPECT_TRUE(has(res, "id=\"group-perms-" + std::to_string(crew) + "\""));
  EXPECT_TRUE(has(res, "name=\"perm_profile.edit\""));
  EXPECT_TRUE(has(res, "Edit profile"));  // the pack's heading for the permission
  // The administrators' group offers no delete; console-made groups do.
  EXPECT_TRUE(has(res, "action=\"/api/v1/admin/group/delete\""));
  EXPECT_EQ(acts().back(), "view:groups");
}

}  // namespace
}  // namespace nb::console_test
