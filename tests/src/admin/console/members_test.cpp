// Member administration in the console: sanctions, the save form, look-ups, group moves, the
// lockout guard that keeps the console's own administrator able to sign in, and the list.
#include "admin/console/members.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/names/name_cache.h"
#include "admin/console/member_rules.h"
#include "core/guards/guards.h"
#include "core/session/session_persister.h"
#include "admin/console/pager.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

using console::memberSearchLabel;

// Every test starts with carol, an active member of group 2 who is already signed in, beside the
// console administrator's own member account. Tests drive the console through its HTTP calls and
// then read the tables directly, so a reply that claims success without a matching write still
// fails.
class MembersTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    app_->Sess.SetPersister(dbSessionPersister());  // member sessions also go to nb_sessions
    carol_ = addUser("carol");
    // This sign-in must come after SetPersister: only then does carol's session also become a row
    // in nb_sessions, and the ban test begins by requiring exactly one such row.
    carol_cookie_ = signIn(carol_, "carol");
  }

  // The condition is pasted into the SQL as it stands, and the default 1=1 counts the whole log.
  // Tests compare absolute counts, so they rely on an empty log at the start.
  int64_t logRows(const std::string& where = "1=1") {
    return count("SELECT COUNT(*) FROM nb_mod_logs WHERE " + where);
  }
  // Status codes as the tests use them: 0 is disabled, 1 active, 2 banned.
  int64_t status(int64_t id) {
    return count("SELECT status FROM nb_users WHERE id = " + std::to_string(id));
  }
  std::string column(int64_t id, const std::string& name) {
    auto rows = db_.Query("SELECT " + name + " FROM nb_users WHERE id = " + std::to_string(id));
    return rows && !rows->empty() ? AsString(rows->front()[name]) : "<none>";
  }
  bool signedIn(const std::string& cookie) { return sessionFor(cookie) != nullptr; }
  // A member session that also lives in the session table (as after a restart).
  int64_t storedSessions(int64_t id) {
    // The kind filter matters because rows of another session kind could carry the same number in
    // user_id.
    return count("SELECT COUNT(*) FROM nb_sessions WHERE kind = 'user' AND user_id = " +
                 std::to_string(id));
  }
  // The form decides what happens: with an id the call edits that member, without one it creates a
  // member.
  Reply save(http::Values form) { return api("user/save", std::move(form)); }
  // The smallest form that saves carol unchanged. It leaves out status, e-mail and password, so a
  // test can add one field and see the effect of that field alone.
  http::Values carolForm() {
    return {{"id", {std::to_string(carol_)}}, {"username", {"carol"}}, {"gid", {"2"}}};
  }
  // This swaps in a whole new Config, so every setting other than the administrator's name falls
  // back to its default for the rest of the test.
  void setAdminName(const std::string& name) {
    auto cfg = std::make_shared<Config>();
    cfg->Admin.Username = name;
    app_->Cfg = cfg;
  }

  int64_t carol_ = 0;
  std::string carol_cookie_;
};

TEST_F(MembersTest, SanctionsRefuseMissingBadAndUnknownIdsWithoutWriting) {
  // A missing, empty, non-numeric, zero or negative id is malformed and gives 400. So is one of
  // twenty nines, which does not fit int64_t (the maximum is about 9.2e18) and must not be cut
  // down to some valid id. 987654 is well formed but belongs to nobody, hence 404.
  const struct {
    http::Values form;
    int code;
    std::string message;
  } cases[] = {
      {{}, 400, en("api.bad_id")},
      {{{"user_id", {""}}}, 400, en("api.bad_id")},
      {{{"user_id", {"abc"}}}, 400, en("api.bad_id")},
      {{{"user_id", {"0"}}}, 400, en("api.bad_id")},
      {{{"user_id", {"-3"}}}, 400, en("api.bad_id")},
      {{{"user_id", {"99999999999999999999"}}}, 400, en("api.bad_id")},
      {{{"user_id", {"987654"}}}, 404, en("api.s307")},
  };
  // Three actions times seven forms make 21 refused requests; the checks after the loop show that
  // none of them left a trace.
  for (const char* action : {"ban", "unban", "disable"}) {
    for (const auto& c : cases) {
      Reply reply = api(action, c.form);
      EXPECT_EQ(reply.code(), c.code) << action << " " << reply.res.body;
      EXPECT_EQ(reply.message(), c.message) << action;
    }
  }
  EXPECT_EQ(logRows(), 0);
  EXPECT_EQ(status(carol_), 1);
  EXPECT_TRUE(signedIn(carol_cookie_));
  // State changes are never reached by GET.
  EXPECT_EQ(api("ban", {{"user_id", {std::to_string(carol_)}}}, true, "GET").code(), 405);
}

TEST_F(MembersTest, BanEndsEverySessionAndUnbanRestores) {
  const std::string id = std::to_string(carol_);
  // Without this starting count, the later check for zero stored sessions would also pass if the
  // session had never been stored.
  ASSERT_EQ(storedSessions(carol_), 1);
  // The reason is sent with blanks around it; both the member row and the log must hold the
  // trimmed text.
  Reply banned = api("ban", {{"user_id", {id}}, {"reason", {"  spam links  "}}});
  ASSERT_TRUE(banned.ok()) << banned.res.body;
  EXPECT_EQ(banned.message(), en("api.s324"));
  EXPECT_EQ(status(carol_), 2);
  EXPECT_EQ(column(carol_, "ban_reason"), "spam links");
  // No end time was sent, and 0 does not read as a ban that has already run out: userBanned below
  // still answers kBarred.
  EXPECT_EQ(column(carol_, "banned_until"), "0");
  EXPECT_FALSE(signedIn(carol_cookie_));
  // The stored row must go as well as the live session, or the cookie could work again once
  // sessions are loaded from the table.
  EXPECT_EQ(storedSessions(carol_), 0);
  // One row has to match on action, target, note and acting console account together, so a log
  // entry with the wrong target or administrator is not counted.
  EXPECT_EQ(logRows("action = 'ban' AND target_type = 'user' AND note = 'spam links' AND "
                    "target_id = " +
                    id + " AND admin_id = " + std::to_string(admin_id_)),
            1);
  EXPECT_EQ(userBanned(*app_, carol_), UserBanState::kBarred);

  // Disabling a banned member keeps the reason; unbanning reactivates and logs nothing.
  ASSERT_TRUE(api("disable", {{"user_id", {id}}}).ok());
  EXPECT_EQ(status(carol_), 0);
  EXPECT_EQ(column(carol_, "ban_reason"), "spam links");
  // The note belongs to the request, not to the member: it is empty here although ban_reason still
  // holds the text of the earlier ban.
  EXPECT_EQ(logRows("action = 'disable' AND note = '' AND target_id = " + id), 1);
  Reply unbanned = api("unban", {{"user_id", {id}}});
  ASSERT_TRUE(unbanned.ok()) << unbanned.res.body;
  EXPECT_EQ(unbanned.message(), en("api.s326"));
  EXPECT_EQ(status(carol_), 1);
  // Unbanning is what clears the reason; disabling left it in place.
  EXPECT_EQ(column(carol_, "ban_reason"), "");
  // The two rows are the ban and the disable.
  EXPECT_EQ(logRows(), 2);
  EXPECT_EQ(userBanned(*app_, carol_), UserBanState::kMayAct);

  // An empty reason is stored empty; a reason wider than the column is refused.
  EXPECT_EQ(api("ban", {{"user_id", {id}}, {"reason", {std::string(256, 'x')}}}).code(), 400);
  // The byte 0xFF cannot occur in UTF-8, so this reason is refused as text, whatever its length.
  EXPECT_EQ(api("ban", {{"user_id", {id}}, {"reason", {"\xff"}}}).code(), 400);
  ASSERT_TRUE(api("ban", {{"user_id", {id}}}).ok());
  // The first ban carried a note and the two refused ones logged nothing, so exactly one ban row
  // has an empty note.
  EXPECT_EQ(logRows("action = 'ban' AND note = ''"), 1);
}

TEST_F(MembersTest, LockoutGuardKeepsTheConsoleAdministratorsAccount) {
  // member_id_ is the community member behind the console's administrator: user name "admin",
  // group 1, status 1.
  const std::string admin = std::to_string(member_id_);
  // Each row tries to change one protected thing: the status, the group or the user name. The same
  // change is tried through the direct action and through the save form, because a guard on one
  // route alone could be bypassed by the other.
  const struct {
    std::string action;
    http::Values form;
    std::string key;
  } refusals[] = {
      {"ban", {{"user_id", {admin}}}, "admin_users.protected_status"},
      {"disable", {{"user_id", {admin}}}, "admin_users.protected_status"},
      {"user/group", {{"user_id", {admin}}, {"gid", {"2"}}}, "api.t071"},
      {"user/save", {{"id", {admin}}, {"username", {"admin"}}, {"gid", {"2"}}}, "api.t071"},
      {"user/save",
       {{"id", {admin}}, {"username", {"chief"}}, {"gid", {"1"}}},
       "admin_users.protected_rename"},
      {"user/save",
       {{"id", {admin}}, {"username", {"admin"}}, {"gid", {"1"}}, {"status", {"2"}}},
       "admin_users.protected_status"},
  };
  for (const auto& r : refusals) {
    Reply reply = api(r.action, r.form);
    EXPECT_EQ(reply.code(), 400) << r.action << " " << reply.res.body;
    EXPECT_EQ(reply.message(), en(r.key)) << r.action;
  }
  // After six refusals the status, group and user name are all as before, so the guard must decide
  // before anything is written.
  EXPECT_EQ(status(member_id_), 1);
  EXPECT_EQ(column(member_id_, "gid"), "1");
  EXPECT_EQ(column(member_id_, "username"), "admin");
  EXPECT_EQ(logRows(), 0);
  // Its e-mail and display name may change, and pages show the new name at once.
  ASSERT_TRUE(memberNames({member_id_}).ok());
  Reply edited = save({{"id", {admin}},
                       {"username", {"admin"}},
                       {"gid", {"1"}},
                       {"email", {"boss@example.com"}},
                       {"display_name", {"The Boss"}}});
  ASSERT_TRUE(edited.ok()) << edited.res.body;
  EXPECT_EQ(column(member_id_, "display_name"), "The Boss");
  // The memberNames call before the save has already looked this name up, so a cached entry that
  // the save failed to drop would show here as the old display name.
  EXPECT_EQ(memberNames({member_id_})->at(member_id_).display_name, "The Boss");

  // The account an active console account of the configured name is linked to is protected
  // whatever its own name.
  const int64_t keeper = addUser("keeper");
  exec("UPDATE nb_users SET gid = 1 WHERE id = " + std::to_string(keeper));
  // The link to keeper is what counts here: the member's own name matches nothing, yet the ban
  // below is refused.
  addAdmin("Admin", keeper);
  EXPECT_EQ(api("ban", {{"user_id", {std::to_string(keeper)}}}).message(),
            en("admin_users.protected_status"));
}

// While the console works its administrator's account is protected, so this rule stands
// behind it: judged directly, under a configured name that protects nobody.
TEST_F(MembersTest, TheLastActiveAdministratorStaysInTheGroup) {
  setAdminName("chief");
  // Judges a change without making it. The member is locked and read in a transaction, the copy
  // gets the new group and status, and lockoutRefusal compares the two. Nothing is written, so
  // each call starts from the same stored state. The result is the refusal's key, "" when the
  // change is allowed, or "<error>" when no verdict was reached.
  auto judge = [&](int64_t id, int64_t gid, int64_t status) {
    std::string key = "<error>";
    Error err = DB()->WithTx([&](Tx& tx) -> Error {
      auto before = console::lockMember(tx, id);
      // Two layers are tested: the outer one is empty when the look-up failed, the inner one when
      // there is no such member.
      if (!before || !*before) return Error("no member");
      console::MemberState after = **before;
      after.gid = gid;
      after.status = status;
      auto refusal = console::lockoutRefusal(*app_, tx, **before, after);
      if (!refusal) return refusal.error();
      // Here the outer layer has already been checked; the inner one is empty when the rule has no
      // objection.
      key = *refusal ? (*refusal)->key : "";
      return {};
    });
    EXPECT_FALSE(err) << err.message();
    return key;
  };
  // Leaving group 1 and losing status 1 are each enough to be refused: the first call changes only
  // the group, the next two only the status.
  EXPECT_EQ(judge(member_id_, 2, 1), "admin_users.last_admin");
  EXPECT_EQ(judge(member_id_, 1, 2), "admin_users.last_admin");
  EXPECT_EQ(judge(member_id_, 1, 0), "admin_users.last_admin");
  EXPECT_EQ(judge(member_id_, 1, 1), "");
  // Carol is not in group 1, so moving and disabling her takes no administrator away.
  EXPECT_EQ(judge(carol_, 6, 0), "");
  const int64_t second = addUser("second");
  exec("UPDATE nb_users SET gid = 1 WHERE id = " + std::to_string(second));
  // The same move that was refused above is allowed now that a second active member is in group 1.
  EXPECT_EQ(judge(member_id_, 2, 1), "");
}

TEST_F(MembersTest, GroupMoveAppliesAtTheNextPermissionCheck) {
  // Shows that carol may post before the move; otherwise the refusal after it would prove nothing
  // about the group.
  ASSERT_TRUE(HasUserPerm(*app_, carol_, "post.create"));
  const std::string id = std::to_string(carol_);
  // Group 6 is the read-only group of the installation script.
  ASSERT_TRUE(api("user/group", {{"user_id", {id}}, {"gid", {"6"}}}).ok());
  EXPECT_FALSE(HasUserPerm(*app_, carol_, "post.create"));
  // Unlike a ban, a group move leaves the member signed in, so the new rights have to reach a
  // session that already exists.
  EXPECT_TRUE(signedIn(carol_cookie_));
  // A group that does not exist and one that is not a number share a message, while a bad member
  // id and an unknown member are told apart.
  for (const auto& [form, message] : std::vector<std::pair<http::Values, std::string>>{
           {{{"user_id", {id}}, {"gid", {"999"}}}, en("api.t070")},
           {{{"user_id", {id}}, {"gid", {"x"}}}, en("api.t070")},
           {{{"user_id", {"987654"}}, {"gid", {"2"}}}, en("api.s307")},
           {{{"user_id", {"x"}}, {"gid", {"2"}}}, en("api.bad_id")},
       }) {
    EXPECT_EQ(api("user/group", form).message(), message);
  }
  // The single row is the successful move; the four refusals add nothing.
  EXPECT_EQ(logRows(), 1);
}

TEST_F(MembersTest, SaveChecksItsFields) {
  // Dave holds the user name, e-mail and display name that carol's form tries to take below;
  // addUser gave him the display name dn_dave.
  addUser("dave");
  exec("UPDATE nb_users SET email = 'dave@example.com' WHERE username = 'dave'");
  // The length limit counts bytes: nine Chinese characters of three bytes make 27, over the limit
  // of 24. DAVE collides with dave because letter case is ignored. In the last row 0xC3 opens a
  // two-byte UTF-8 sequence, but 0x28 cannot continue one, so the text is refused as malformed
  // before any name rule is reported.
  const struct {
    http::Values extra;
    std::string message;
  } cases[] = {
      {{{"username", {"ab"}}}, en("api.t088")},
      {{{"username", {"九个汉字的用户名字"}}},
       "This user name is too long: user names have at most 24 bytes, about 8 letters of Hindi "
       "or Tamil or 8 Chinese characters."},
      {{{"username", {"a\u200Db"}}},
       "A user name may hold only letters, digits and underscores; this one holds a zero-width "
       "joiner (U+200D), an invisible character that joins letters. Readers cannot see it, so "
       "please remove it."},
      {{{"email", {"not-an-address"}}}, en("api.t089")},
      {{{"status", {"banned"}}}, en("admin_users.bad_status")},
      {{{"gid", {"999"}}}, en("api.t070")},
      {{{"display_name", {"x"}}}, "昵称至少 2 个字符"},
      {{{"display_name", {"a\nb"}}}, "昵称不能包含换行"},
      {{{"display_name", {"a\u200Bb"}}},
       "昵称不能包含不可见字符：此昵称含有零宽空格（U+200B，不可见的空格）。读者看不到它，请删除它。"},
      {{{"username", {"dave"}}}, en("api.t090")},
      {{{"username", {"DAVE"}}}, en("api.t090")},
      {{{"email", {"dave@example.com"}}}, en("api.s455")},
      {{{"display_name", {"dn_dave"}}}, en("api.s456")},
      {{{"display_name", {"DN_Dave"}}}, en("names.display_name_reads_same")},
      {{{"password", {"12345"}}}, "密码至少 6 位"},
      {{{"id", {"abc"}}}, en("api.bad_id")},
      {{{"id", {"987654"}}}, en("api.s307")},
      {{{"username", {"\xc3\x28"}}}, en("api.bad_text")},
  };
  for (const auto& c : cases) {
    http::Values form = carolForm();
    // The extra field replaces the one of the same name in a form that is otherwise valid, so the
    // message can only come from the field under test.
    for (const auto& [name, values] : c.extra) form[name] = values;
    Reply reply = save(form);
    EXPECT_FALSE(reply.ok()) << reply.res.body;
    // The encoded form is printed on failure because some of the values hold characters that would
    // be invisible in the output.
    EXPECT_EQ(reply.message(), c.message) << http::encodeValues(c.extra);
  }
  EXPECT_EQ(logRows(), 0);
  EXPECT_EQ(column(carol_, "username"), "carol");
}

TEST_F(MembersTest, SaveKeepsStatusUnlessToldAndEndsSessionsWhenStandingChanges) {
  const std::string id = std::to_string(carol_);
  // No status field: the member stays as stored (active, still signed in; banned, still banned).
  ASSERT_TRUE(save(carolForm()).ok());
  EXPECT_EQ(status(carol_), 1);
  EXPECT_TRUE(signedIn(carol_cookie_));
  // The ban is written straight to the table, so the next save is the only thing that could change
  // it.
  exec("UPDATE nb_users SET status = 2, ban_reason = 'old' WHERE id = " + id);
  ASSERT_TRUE(save(carolForm()).ok());
  EXPECT_EQ(status(carol_), 2);
  // Any other number counts as active.
  http::Values seven = carolForm();
  // A number outside the known codes therefore lifts the ban, whereas the word "banned" is refused
  // in the test above. The reason stays, because only unban clears it.
  seven["status"] = {"7"};
  ASSERT_TRUE(save(seven).ok());
  EXPECT_EQ(status(carol_), 1);
  EXPECT_EQ(column(carol_, "ban_reason"), "old");

  // Letter case only: the name check is skipped, but the sign-in name changed: sessions end.
  carol_cookie_ = signIn(carol_, "carol");
  http::Values renamed = carolForm();
  renamed["username"] = {"Carol"};
  // The e-mail is stored trimmed and in lower case, while the user name keeps the case it was
  // typed in.
  renamed["email"] = {"  Carol@Example.COM "};
  ASSERT_TRUE(save(renamed).ok());
  EXPECT_EQ(column(carol_, "username"), "Carol");
  EXPECT_EQ(column(carol_, "email"), "carol@example.com");
  EXPECT_FALSE(signedIn(carol_cookie_));

  // A new password ends the sessions and replaces the hash; an empty one keeps it.
  carol_cookie_ = signIn(carol_, "Carol");
  // The name and e-mail in this form already match what is stored, so the password is the only
  // change that can end the session.
  renamed["password"] = {"fresh-pass-42"};
  ASSERT_TRUE(save(renamed).ok());
  EXPECT_FALSE(signedIn(carol_cookie_));
  const std::string hash = column(carol_, "password");
  EXPECT_TRUE(crypto::bcryptVerify(hash, "fresh-pass-42"));
  renamed["password"] = {""};
  carol_cookie_ = signIn(carol_, "Carol");
  ASSERT_TRUE(save(renamed).ok());
  // A bcrypt hash holds a random salt, so even hashing the same password again would give a
  // different string; equality shows that the column was left alone.
  EXPECT_EQ(column(carol_, "password"), hash);
  EXPECT_TRUE(signedIn(carol_cookie_));

  renamed["status"] = {"0"};
  ASSERT_TRUE(save(renamed).ok());
  EXPECT_FALSE(signedIn(carol_cookie_));
  // Counts every successful save in this test: two plain ones, status 7, the rename, the new
  // password, the empty password and status 0. A save that changes nothing is logged too.
  EXPECT_EQ(logRows("action = 'user_update' AND target_id = " + id), 7);
}

TEST_F(MembersTest, CreateMakesAnActiveMember) {
  // Eight Chinese characters of three bytes are 24 bytes, exactly the most a user name may have.
  // There is no id in the form, so the call creates a member.
  Reply made = save({{"username", {"八个汉字的用户名"}},
                     {"email", {" New@Example.com "}},
                     {"password", {"brand-new-42"}},
                     {"gid", {"3"}}});
  ASSERT_TRUE(made.ok()) << made.res.body;
  EXPECT_EQ(made.message(), en("api.s457"));
  const int64_t id = made.body["data"].value("id", int64_t{0});
  ASSERT_GT(id, 0);
  // No display name was sent, so the user name is stored in its place.
  EXPECT_EQ(column(id, "display_name"), "八个汉字的用户名");
  EXPECT_EQ(column(id, "email"), "new@example.com");
  EXPECT_EQ(column(id, "status"), "1");
  EXPECT_EQ(column(id, "gid"), "3");
  EXPECT_EQ(column(id, "reg_ip"), "198.51.100.7");
  // rfind with start position 0 can only match at the beginning, so this tests for the prefix u_
  // without fixing the rest of the generated slug.
  EXPECT_EQ(column(id, "profile_slug").rfind("u_", 0), 0u);
  EXPECT_EQ(logRows("action = 'user_create' AND target_id = " + std::to_string(id)), 1);

  // A new member needs a password, while an edit with an empty one keeps the stored hash.
  EXPECT_EQ(save({{"username", {"nopass"}}, {"gid", {"2"}}}).message(), "密码至少 6 位");
  // A one-character (three-byte) name passes the name rule but not the display-name rule.
  EXPECT_EQ(save({{"username", {"宇"}}, {"password", {"brand-new-42"}}, {"gid", {"2"}}}).message(),
            "昵称至少 2 个字符");
}

TEST_F(MembersTest, GetAndSearch) {
  exec("UPDATE nb_users SET email = 'carol@example.com', display_name = 'carol' WHERE id = " +
       std::to_string(carol_));
  // This look-up takes its id from the query string and answers only to GET; the same call sent as
  // a form below gets 405.
  auto get = [this](const std::string& query) {
    return send(build("GET", "/api/v1/admin/user/get", {}, cookieOf(admin_), query,
                      {{"X-CSRF-Token", admin_->CSRF}}));
  };
  EXPECT_EQ(get("").message(), en("api.bad_id"));
  EXPECT_EQ(get("id=-1").message(), en("api.bad_id"));
  EXPECT_EQ(get("id=987654").code(), 404);
  Reply got = get("id=" + std::to_string(carol_));
  ASSERT_TRUE(got.ok()) << got.res.body;
  EXPECT_EQ(got.body["data"].value("email", ""), "carol@example.com");
  EXPECT_EQ(got.body["data"].value("gid", int64_t{0}), 2);
  EXPECT_EQ(api("user/get", {{"id", {std::to_string(carol_)}}}).code(), 405);

  // A query of blanks gives an empty array, neither null nor the whole member list.
  Reply none = api("user/search", {{"q", {"  "}}});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.body["data"]["items"].is_array());
  EXPECT_TRUE(none.body["data"]["items"].empty());

  const int64_t marta = addUser("marta");
  exec("UPDATE nb_users SET display_name = 'Marta M' WHERE id = " + std::to_string(marta));
  // The name gone_bart contains "ar" as well, so only its status keeps it out of the result below.
  const int64_t dormant = addUser("gone_bart");
  exec("UPDATE nb_users SET status = 0 WHERE id = " + std::to_string(dormant));
  for (int i = 0; i < 25; ++i) addUser("bulk" + std::to_string(i));

  Reply found = api("user/search", {{"q", {"ar"}}});
  ASSERT_TRUE(found.ok()) << found.res.body;
  ASSERT_EQ(found.body["data"]["items"].size(), 2u);  // marta and carol; not the disabled one
  EXPECT_EQ(found.body["data"]["items"][0].value("label", ""), "Marta M (@marta)");
  EXPECT_EQ(found.body["data"]["items"][1].value("label", ""), "@carol");
  EXPECT_EQ(found.body["data"]["items"][1].value("value", ""), "carol");
  Reply bulk = api("user/search", {{"q", {"bulk"}}});
  // All 25 bulk members match, but a search returns at most 20.
  EXPECT_EQ(bulk.body["data"]["items"].size(), 20u);

  // The display name is shown only when it adds something: if it is empty or equal to the user
  // name, the label is just the @ name.
  EXPECT_EQ(memberSearchLabel("", "zed"), "@zed");
  EXPECT_EQ(memberSearchLabel("zed", "zed"), "@zed");
  EXPECT_EQ(memberSearchLabel("Zed Z", "zed"), "Zed Z (@zed)");
}

TEST_F(MembersTest, MembersPageFiltersAndPages) {
  // The names run from m100 to m144, so "m10" matches exactly ten of them, m100 to m109.
  for (int i = 0; i < 45; ++i) addUser("m" + std::to_string(100 + i));
  exec("UPDATE nb_users SET status = 2 WHERE username IN ('m100', 'm101')");
  exec(
      "UPDATE nb_users SET last_login_ip = '203.0.113.7', last_login_at = 1700000000, "
      "email = 'carol@example.com' WHERE id = " +
      std::to_string(carol_));
  const std::string cookie = cookieOf(admin_);
  auto rowsShown = [](const http::Response& res) {
    size_t n = 0;
    // Searching on from at + 1 steps past the marker just counted; starting at the same place
    // would find it again for ever.
    for (size_t at = res.body.find("<tr data-member="); at != std::string::npos;
         at = res.body.find("<tr data-member=", at + 1)) {
      ++n;
    }
    return n;
  };
  // Takes the text between the marker and the next tag. "?" stands for a page without the marker,
  // so that case differs from an empty total.
  auto total = [](const http::Response& res) {
    const std::string marker = "data-members-total>";
    const size_t at = res.body.find(marker);
    return at == std::string::npos
               ? std::string("?")
               : res.body.substr(at + marker.size(), res.body.find('<', at) - at - marker.size());
  };
  // 45 + carol + admin = 47 members: pages of 20, 20 and 7.
  const struct {
    // A page past the end shows the last one, so page=99 gives the 7 rows of page 3, and page 0 or
    // x gives page 1. An unknown status or an unreadable group is ignored and not treated as
    // matching nobody. Of the ten m10 names two are banned, which leaves 8 with status 1.
    std::string query;
    size_t rows;
    std::string total;
  } cases[] = {
      {"", 20, "47"},       {"page=0", 20, "47"}, {"page=2", 20, "47"}, {"page=3", 7, "47"},
      {"page=99", 7, "47"}, {"page=x", 20, "47"}, {"status=2", 2, "2"}, {"status=3", 20, "47"},
      {"gid=1", 1, "1"},    {"gid=x", 20, "47"},  {"q=m10", 10, "10"},  {"q=m10&status=1", 8, "8"},
      {"q=nobody", 0, "0"},
  };
  for (const auto& c : cases) {
    http::Response res = page("/admin/users", cookie, c.query);
    ASSERT_EQ(res.status, 200) << c.query << res.body;
    EXPECT_EQ(rowsShown(res), c.rows) << c.query;
    EXPECT_EQ(total(res), c.total) << c.query;
  }
  // Past the count's bound the list says "more than" and pages on without a last page.
  setAdminCountBoundForTesting(30);
  const std::string more = en("admin_posts.more_than") + " 30";
  // With a bound of 30 the 47 members are no longer counted exactly. The last page is then
  // unknown, so page=9 is not pulled back and shows no rows. "m1" matches 45 names, so its page 3
  // holds rows 41 to 45. The ten m10 names stay under the bound and keep an exact total.
  const struct {
    std::string query;
    size_t rows;
    std::string total;
    bool next;
  } bounded[] = {
      {"", 20, more, true},         {"page=2", 20, more, true}, {"page=3", 7, more, false},
      {"page=9", 0, more, false},   {"q=m1", 30, more, true},   {"q=m10", 10, "10", false},
      {"q=m1&page=3", 5, more, false},
  };
  for (const auto& c : bounded) {
    http::Response res = page("/admin/users", cookie, c.query);
    ASSERT_EQ(res.status, 200) << c.query;
    // For q=m1 the table gives 30 rows, more than a page holds, so the expectation is capped at
    // the page size of 20.
    EXPECT_EQ(rowsShown(res), std::min<size_t>(c.rows, 20)) << c.query;
    EXPECT_EQ(total(res), c.total) << c.query;
    EXPECT_EQ(has(res, "rel=\"next\""), c.next) << c.query;
  }
  // The checks below are about the normal list with a known last page, so the small bound is
  // removed first.
  setAdminCountBoundForTesting(0);

  // Carol was added before the 45 others and the list runs newest first, so her masked e-mail and
  // address appear on the last page.
  http::Response last = page("/admin/users", cookie, "page=3");
  EXPECT_TRUE(has(last, "c****@example.com"));
  EXPECT_TRUE(has(last, "203.***.***.7"));
  EXPECT_TRUE(has(last, "href=\"/admin/users?page=2\""));
  EXPECT_FALSE(has(last, "rel=\"next\""));
  // Newest first: the last member added heads page 1.
  http::Response first = page("/admin/users", cookie);
  EXPECT_LT(first.body.find("data-member=\"m144\""), first.body.find("data-member=\"m143\""));
}

}  // namespace
}  // namespace nb::console_test
