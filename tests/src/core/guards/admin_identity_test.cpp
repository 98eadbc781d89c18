// Who is the site's administrator, the console session check, requireAdmin and the idle limit.
#include "core/guards/admin_identity.h"

#include "core/db/settings.h"
#include "core/guards/guards.h"
#include "tests/src/core/guards/guard_fixture.h"

namespace nb::guards_test {
namespace {

// Steps one character past each hit, so it counts occurrences of the tag rather than lines. The
// two agree as long as a log line carries "[admin]" once.
long countAdminLines(const std::string& log) {
  long n = 0;
  for (size_t at = log.find("[admin]"); at != std::string::npos; at = log.find("[admin]", at + 1)) ++n;
  return n;
}

// The real database, except that row reads whose SQL holds `marker` fail.
class FailingStatementDB : public Database {
 public:
  // The wrapper shares ownership of the real database, which therefore outlives its replacement as
  // the current one. An empty marker would match every statement, since find("") succeeds at
  // position 0.
  FailingStatementDB(std::shared_ptr<Database> inner, std::string marker)
      : inner_(std::move(inner)), marker_(std::move(marker)) {}
  Error Close() override { return inner_->Close(); }
  Result<int64_t> DeletePrepared(const std::string& sql, const Args& args) override {
    return inner_->DeletePrepared(sql, args);
  }
  Error ExecSQL(const std::string& sql, const Args& args) override {
    return inner_->ExecSQL(sql, args);
  }
  Result<Rows> GetAllPrepared(const std::string& sql, const Args& args) override {
    return inner_->GetAllPrepared(sql, args);
  }
  mysql::Pool& GetDB() override { return inner_->GetDB(); }
  Result<Value> GetOnePrepared(const std::string& sql, const Args& args) override {
    return inner_->GetOnePrepared(sql, args);
  }
  // The one method that checks the marker, by a plain case-sensitive substring search. The other
  // overrides pass straight through, so a test can let the first row read of a check succeed and
  // break a later one by picking text that only the later SQL holds.
  Result<std::optional<Row>> GetRowPrepared(const std::string& sql, const Args& args) override {
    if (sql.find(marker_) != std::string::npos) return Error("lost connection");
    return inner_->GetRowPrepared(sql, args);
  }
  Result<int64_t> InsertPrepared(const std::string& sql, const Args& args) override {
    return inner_->InsertPrepared(sql, args);
  }
  const std::string& Prefix() const override { return inner_->Prefix(); }
  Result<int64_t> UpdatePrepared(const std::string& sql, const Args& args) override {
    return inner_->UpdatePrepared(sql, args);
  }
  // The body gets the inner database's own Tx, so statements it runs through that Tx are not
  // compared with the marker.
  Error WithTx(const std::function<Error(Tx&)>& body) override { return inner_->WithTx(body); }

 private:
  std::shared_ptr<Database> inner_;
  std::string marker_;
};

class AdminIdentityTest : public GuardTest {
 protected:
  // adminIdleSeconds is shared by the whole process and outlives the fixture. It goes back to half
  // an hour here so that a value left by the settings test cannot change when sessions of a later
  // test time out.
  void TearDown() override {
    adminIdleSeconds.store(1800);
    GuardTest::TearDown();
  }
  // Builds the row in memory only. The name and group rules can then be judged without a stored
  // member.
  static Row user(const std::string& name, int64_t gid, int64_t status) {
    return Row{{"username", name}, {"gid", gid}, {"status", status}};
  }
  // The name is pasted into the SQL unescaped, so pass only names without quotes. A user_id of 0
  // means that no member is linked.
  void addAdmin(int64_t id, const std::string& name, int64_t user_id, int64_t status) {
    exec("INSERT INTO nb_admins (id, username, user_id, status) VALUES (" + std::to_string(id) +
         ", '" + name + "', " + std::to_string(user_id) + ", " + std::to_string(status) + ")");
  }
  // This session is never issued to the session store and has no ID. It suits functions that take
  // a Session directly; requireAdmin needs one from issue(), which a cookie can name.
  static Session adminSession(int64_t admin_id, const std::string& name = "admin") {
    Session s;
    s.Kind = "admin";
    s.UserID = admin_id;
    s.Username = name;
    return s;
  }
};

// The configured name is trimmed and compared without regard to case, while the row's name is
// taken as stored. Name, group and status 1 must all hold: with group 4 configured, "admin" in
// group 1 is refused although the name fits.
TEST_F(AdminIdentityTest, NameAndGroupInForce) {
  struct Case {
    std::string configured_name;
    int64_t configured_gid;
    Row row;
    bool is_admin;
  } cases[] = {
      {"Admin", 1, user("admin", 1, 1), true},
      {"admin", 1, user("ADMIN", 1, 1), true},
      {"  ", 1, user("admin", 1, 1), true},  // blank name: "admin"
      {" chief ", 1, user("Chief", 1, 1), true},
      {"admin", 0, user("admin", 1, 1), true},  // gid 0 or below: group 1
      {"admin", -3, user("admin", 1, 1), true},
      {"admin", 4, user("admin", 4, 1), true},
      {"admin", 4, user("admin", 1, 1), false},
      {"admin", 1, user("admin", 1, 2), false},  // banned
      {"admin", 1, user("admin", 1, 0), false},  // disabled
      {"admin", 1, user("admin2", 1, 1), false},
      {"admin", 1, user(" admin", 1, 1), false},  // the row's name is not trimmed
      {"Ärger", 1, user("ärger", 1, 1), true},    // Unicode case folding
  };
  for (const Case& c : cases) {
    // app_ was built over this same shared Config, so the change is in force for the next call
    // without a new App.
    cfg_->Admin.Username = c.configured_name;
    cfg_->Admin.GID = c.configured_gid;
    EXPECT_EQ(communityUserIsAdmin(*app_, c.row), c.is_admin)
        << "'" << c.configured_name << "' gid " << c.configured_gid << " row " << c.row.dump();
  }
  EXPECT_FALSE(communityUserIsAdmin(*app_, std::nullopt));

  // With no configuration at all the same defaults apply as for a blank name and group 0: "admin"
  // and group 1.
  App without_config(nullptr);
  EXPECT_EQ(adminUsername(without_config), "admin");
  EXPECT_TRUE(communityUserIsAdmin(without_config, user("Admin", 1, 1)));
}

// Member 2 shares the group and status of member 1 and fails on the name alone. Ids 3 and 0 have
// no row, which also means no.
TEST_F(AdminIdentityTest, UserIsCommunityAdminReadsTheRow) {
  addUser(1, "admin", 1, 1);
  addUser(2, "other", 1, 1);
  EXPECT_TRUE(userIsCommunityAdmin(*app_, 1));
  EXPECT_FALSE(userIsCommunityAdmin(*app_, 2));
  EXPECT_FALSE(userIsCommunityAdmin(*app_, 3));
  EXPECT_FALSE(userIsCommunityAdmin(*app_, 0));
}

TEST_F(AdminIdentityTest, VerifyAdminSession) {
  addUser(1, "admin", 1, 1);
  addUser(2, "helper", 1, 1);
  addAdmin(10, "admin", 1, 1);   // linked
  addAdmin(11, "admin", 0, 0);   // disabled
  addAdmin(12, "admin", 77, 1);  // linked account deleted: falls back to the name
  addAdmin(13, "helper", 2, 1);  // a second account: never the configured name
  addAdmin(14, "", 0, 1);        // no name: the session's name decides

  // Session 12 shows the fallback: its account links to member 77, who does not exist, so the name
  // "admin" leads to member 1 and the check passes. Session 13 is linked to an existing member in
  // the right group, whose name "helper" is not the configured one, so it fails.
  const Session linked = adminSession(10), disabled = adminSession(11), fallback = adminSession(12),
                second = adminSession(13), nameless = adminSession(14, "admin"),
                nameless_other = adminSession(14, "x"), unknown = adminSession(99),
                zero = adminSession(0);
  EXPECT_TRUE(verifyAdminSession(*app_, &linked));
  EXPECT_FALSE(verifyAdminSession(*app_, &disabled));
  EXPECT_TRUE(verifyAdminSession(*app_, &fallback));
  EXPECT_FALSE(verifyAdminSession(*app_, &second));
  EXPECT_TRUE(verifyAdminSession(*app_, &nameless));
  EXPECT_FALSE(verifyAdminSession(*app_, &nameless_other));
  EXPECT_FALSE(verifyAdminSession(*app_, &unknown));
  EXPECT_FALSE(verifyAdminSession(*app_, &zero));
  EXPECT_FALSE(verifyAdminSession(*app_, nullptr));

  // The session accepted above is refused after the group change without being issued again. The
  // member row has to be read on each check for this to hold.
  exec("UPDATE nb_users SET gid = 2 WHERE id = 1");  // takes effect at once: nothing cached
  EXPECT_FALSE(verifyAdminSession(*app_, &linked));
}

// A console account with no linked member stands for the member of exactly its name, never
// one whose name only the column's collation takes for it.
TEST_F(AdminIdentityTest, UnlinkedConsoleAccountIsTheMemberOfExactlyItsName) {
  addAdmin(10, "admin", 0, 1);
  const Session console = adminSession(10);
  // Every near name is stored under the same id 5, so the row must be deleted before the next
  // round can insert its own.
  for (const char* near : {"ADMIN", "admín", "Admin"}) {
    addUser(5, near, 1, 1);  // even in the administrators' group
    EXPECT_EQ(adminCommunityUserID(console), 0) << near;
    EXPECT_FALSE(verifyAdminSession(*app_, &console)) << near;
    exec("DELETE FROM nb_users WHERE id = 5");
  }
  addUser(6, "admin", 1, 1);
  EXPECT_EQ(adminCommunityUserID(console), 6);
  EXPECT_TRUE(verifyAdminSession(*app_, &console));

  // Member 7 is in group 2 and has another name, yet the link still yields 7. adminCommunityUserID
  // tells which member an account stands for, not whether that member is an administrator.
  addUser(7, "chief", 2, 1);
  addAdmin(11, "admin2", 7, 1);  // a link is kept whatever the names
  EXPECT_EQ(adminCommunityUserID(adminSession(11, "admin2")), 7);
}

TEST_F(AdminIdentityTest, FailingDatabaseRefusesWithOneLogLinePerCheck) {
  addUser(1, "admin", 1, 1);
  addAdmin(10, "admin", 1, 1);
  addAdmin(12, "admin", 0, 1);
  const Session linked = adminSession(10), unlinked = adminSession(12);

  // Renaming the table makes the very first read of the check fail. It is renamed back before the
  // next part, which needs that read to succeed.
  exec("RENAME TABLE nb_admins TO nb_admins_away");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(verifyAdminSession(*app_, &linked));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[admin] 校验会话读库失败: "), std::string::npos) << log;
  EXPECT_EQ(countAdminLines(log), 1) << log;  // the database layer logs its own failure line
  exec("RENAME TABLE nb_admins_away TO nb_admins");

  // The second read (the community account by name) fails.
  SetDBForTesting(std::make_shared<FailingStatementDB>(DB(), "WHERE username = ?"));
  ::testing::internal::CaptureStderr();
  // Account 12 has no link, so its member is looked up by name, and that is the statement the
  // marker breaks. The differing log text proves that the failure came from the second read and
  // not the first.
  EXPECT_FALSE(verifyAdminSession(*app_, &unlinked));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[admin] 校验社区账号读库失败: "), std::string::npos) << log;

  // Having no database is a different case from a failing one: the session is still refused, but
  // nothing is logged.
  SetDBForTesting(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(verifyAdminSession(*app_, &linked));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AdminIdentityTest, RequireAdminAnswers) {
  addUser(1, "admin", 1, 1);
  addAdmin(10, "admin", 1, 1);

  http::Response no_cookie;
  // Even a request without any cookie is answered with one that clears nb_admin_sid. requireUser,
  // by contrast, sends no Set-Cookie to a visitor without a session.
  EXPECT_FALSE(requireAdmin(*app_, no_cookie, requestFor(nullptr)));
  EXPECT_EQ(no_cookie.body,
            "{\"error_code\":401,\"message\":\"请先登录管理后台\",\"success\":false}\n");
  EXPECT_EQ(no_cookie.headers.get("Set-Cookie"), "nb_admin_sid=; Path=/; Max-Age=0");

  SessionPtr s = issue("admin", 10, "admin");
  http::Response ok;
  // On success the guard returns the stored session itself and leaves the response unwritten, so
  // the handler is free to write its own answer.
  EXPECT_EQ(requireAdmin(*app_, ok, requestFor(s.get())), s);
  EXPECT_FALSE(ok.written());

  // The limit is 1800 seconds, so 1801 is the first whole second beyond it. Moving clock_ is
  // enough because the fixture's clock function reads it at every call.
  clock_ += 1801;  // idle past the limit
  http::Response timed_out;
  EXPECT_FALSE(requireAdmin(*app_, timed_out, requestFor(s.get())));
  EXPECT_EQ(timed_out.body,
            "{\"error_code\":401,\"message\":\"后台长时间未操作超时\",\"success\":false}\n");
  EXPECT_EQ(timed_out.headers.get("Set-Cookie"), "nb_admin_sid=; Path=/; Max-Age=0");

  // A member session in the admin cookie is no admin session.
  SessionPtr member = issue("user", 10, "admin");
  // Built by hand because requestFor picks the cookie name from the session's kind and would send
  // this one as nb_user_sid.
  http::Request req;
  req.headers.add("Cookie", "nb_admin_sid=" + member->ID);
  http::Response refused;
  EXPECT_FALSE(requireAdmin(*app_, refused, req));
  EXPECT_NE(refused.body.find("后台长时间未操作超时"), std::string::npos);
}

// Stored minutes become seconds within bounds: "45" gives 45 * 60 = 2700, "2" is raised to 5
// minutes (300) and "1000" is cut to 720 minutes (43200). Text that is no number, or empty, gives
// the default of 30 minutes.
TEST_F(AdminIdentityTest, ApplyAdminIdleFromSettings) {
  const std::pair<const char*, int64_t> cases[] = {
      {"abc", 1800}, {"2", 300}, {"1000", 43200}, {"", 1800}, {"45", 2700}};
  for (const auto& [stored, seconds] : cases) {
    ASSERT_FALSE(UpsertSetting("admin_idle_minutes", stored));
    // A value that no case expects, so a call that stored nothing could not pass on what the
    // previous case left behind.
    adminIdleSeconds.store(1);
    ApplyAdminIdleFromSettings(*app_);
    EXPECT_EQ(adminIdleSeconds.load(), seconds) << "'" << stored << "'";
  }
}

// Disabled accounts count too: account 11 has status 0 and the total is still 2. A failing read
// comes back as an error, whereas having no database is a successful count of 0.
TEST_F(AdminIdentityTest, AdminCount) {
  EXPECT_EQ(*adminCount(*app_), 0);
  addAdmin(10, "admin", 0, 1);
  addAdmin(11, "other", 0, 0);
  EXPECT_EQ(*adminCount(*app_), 2);
  exec("RENAME TABLE nb_admins TO nb_admins_away");
  EXPECT_FALSE(adminCount(*app_).ok());
  SetDBForTesting(nullptr);
  EXPECT_EQ(*adminCount(*app_), 0);
}

}  // namespace
}  // namespace nb::guards_test
