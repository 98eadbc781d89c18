// The session store against a scripted persister: what stays in memory, what reaches the back
// end, and what the cookies say.
#include "core/session/session_store.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/web/clock.h"

namespace nb {
namespace {

// Records every call; Load answers whatever the test scripted.
class ScriptedPersister : public SessionPersister {
 public:
  // Separates a successful lookup without a row from a failed one, as the store sees these as
  // different results.
  enum class LoadAnswer { kNone, kFail, kRow };

  Error Delete(const std::string& id) override {
    deleted.push_back(id);
    return Error();
  }
  Result<std::optional<Session>> Load(const std::string& id, std::string_view kind) override {
    loads.push_back(id + "/" + std::string(kind));
    switch (load_answer) {
      case LoadAnswer::kFail:
        return Error("connection lost");
      case LoadAnswer::kNone:
        return std::optional<Session>();
      case LoadAnswer::kRow:
        break;
    }
    // The scripted row is returned under the requested id and without a look at the kind, so a
    // test can make the back end hand out a session of the wrong kind.
    Session s = load_row;
    s.ID = id;
    return std::optional<Session>(s);
  }
  Error Revoke(std::string_view kind, int64_t user_id) override {
    revoked.push_back(std::string(kind) + "/" + std::to_string(user_id));
    return Error();
  }
  Error Save(const Session& s, const std::string& ip, const std::string& agent) override {
    // The call is recorded before the answer is chosen, so a failing save leaves its entry too.
    saved.push_back(s.ID + "|" + ip + "|" + agent);
    return save_fails ? Error("insert failed") : Error();
  }
  Error Touch(const std::string& id, int64_t last_seen) override {
    touched.push_back(id + "@" + std::to_string(last_seen));
    return Error();
  }

  LoadAnswer load_answer = LoadAnswer::kNone;
  Session load_row;
  bool save_fails = false;
  std::vector<std::string> deleted, loads, revoked, saved, touched;
};

// The test keeps its own shared handle on the persister, which lets it change the answers and read
// the recorded calls while the store is using it.
class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is read through the fixture, so a test moves time by adding to clock_.
    setClockForTesting([this] { return clock_; });
    persister_ = std::make_shared<ScriptedPersister>();
    store_.SetPersister(persister_);
  }
  void TearDown() override {
    setClockForTesting(nullptr);
    // The idle limit is shared by the whole process and one test raises it, so it is set back to
    // 1800 after each test.
    adminIdleSeconds.store(1800);
  }

  static http::Request requestWithCookie(const std::string& cookie) {
    http::Request req;
    // The address carries a port so that the tests can see it removed before saving.
    req.remote_addr = "192.0.2.7:4000";
    if (!cookie.empty()) req.headers.add("Cookie", cookie);
    return req;
  }
  // The response is thrown away here; tests that care about the cookie call Issue themselves.
  SessionPtr issue(std::string_view kind, int64_t user_id, const http::Request* req = nullptr) {
    http::Response res;
    return store_.Issue(res, req, kind, user_id, "alice", false);
  }
  SessionPtr lookup(std::string_view kind, const std::string& id) {
    const std::string name = kind == "admin" ? "nb_admin_sid" : "nb_user_sid";
    return store_.FromRequest(requestWithCookie(name + "=" + id), kind);
  }

  int64_t clock_ = 1'700'000'000;
  std::shared_ptr<ScriptedPersister> persister_;
  Store store_;
};

TEST_F(SessionStoreTest, IssueMakesTokensCookieAndSavesWithAddress) {
  http::Request req = requestWithCookie("");
  req.headers.add("User-Agent", "Agent/1.0");
  http::Response res;
  SessionPtr s = store_.Issue(res, &req, "user", 42, "alice", true);
  ASSERT_TRUE(s);
  // The id is 64 hex characters, which is 32 bytes, and the CSRF token is half as long.
  EXPECT_EQ(s->ID.size(), 64u);
  EXPECT_EQ(s->ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s->CSRF.size(), 32u);
  EXPECT_EQ(s->ExpiresAt, clock_ + 604800);
  EXPECT_EQ(s->LastSeen, clock_);
  // Secure appears because the last argument is true; the admin cookie below is issued with false
  // and lacks it.
  EXPECT_EQ(res.headers.get("Set-Cookie"),
            "nb_user_sid=" + s->ID + "; Path=/; Max-Age=604800; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(persister_->saved, std::vector<std::string>{s->ID + "|192.0.2.7|Agent/1.0"});

  http::Response admin_res;
  // A session can be issued without a request, so there may be no address or agent to record.
  SessionPtr a = store_.Issue(admin_res, nullptr, "admin", 1, "admin", false);
  EXPECT_EQ(a->ExpiresAt, clock_ + 43200);
  EXPECT_EQ(admin_res.headers.get("Set-Cookie"),
            "nb_admin_sid=" + a->ID + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Lax");
}

// A live session in memory settles the lookup, with no load. Member sessions are also not touched,
// however often they are used.
TEST_F(SessionStoreTest, SessionInMemoryIsFoundWithoutTheBackEnd) {
  SessionPtr s = issue("user", 42);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(lookup("user", s->ID), s);
  EXPECT_TRUE(persister_->loads.empty());
  EXPECT_TRUE(persister_->touched.empty());
}

TEST_F(SessionStoreTest, FailedSaveStillGivesAWorkingSession) {
  persister_->save_fails = true;
  // Loading fails as well, so the lookup below can succeed from memory alone.
  persister_->load_answer = ScriptedPersister::LoadAnswer::kFail;
  SessionPtr s = issue("user", 42);
  EXPECT_EQ(lookup("user", s->ID), s);
}

TEST_F(SessionStoreTest, WithoutPersisterMemoryServes) {
  Store memory_only;
  http::Response res;
  SessionPtr s = memory_only.Issue(res, nullptr, "user", 7, "bob", false);
  EXPECT_EQ(memory_only.FromRequest(requestWithCookie("nb_user_sid=" + s->ID), "user"), s);
  // The kind is checked in memory too: a member's id in the same cookie is no admin session.
  EXPECT_FALSE(memory_only.FromRequest(requestWithCookie("nb_user_sid=" + s->ID), "admin"));
}

// The lookup is tried with the session in memory and with each possible answer from the back end.
// Even a row handed back for the admin kind must be refused, because the session itself says
// 'user'.
TEST_F(SessionStoreTest, UserSessionInAdminCookieNeverAnswers) {
  SessionPtr user = issue("user", 42);
  persister_->load_row = *user;  // a back end that wrongly hands the user session out
  for (auto answer : {ScriptedPersister::LoadAnswer::kNone, ScriptedPersister::LoadAnswer::kFail,
                      ScriptedPersister::LoadAnswer::kRow}) {
    persister_->load_answer = answer;
    // Putting the session back before each round gives all three answers the same start, whatever
    // the last lookup did to memory.
    store_.Put(*user);
    EXPECT_FALSE(lookup("admin", user->ID)) << static_cast<int>(answer);
  }
}

TEST_F(SessionStoreTest, CookieEdgeCases) {
  SessionPtr s = issue("user", 42);
  // The first of two cookies of the same name counts.
  EXPECT_EQ(
      store_.FromRequest(requestWithCookie("nb_user_sid=" + s->ID + "; nb_user_sid=zz"), "user"),
      s);
  // A wrong first cookie is not skipped in favour of a right second one, and an empty value counts
  // as no session.
  EXPECT_FALSE(
      store_.FromRequest(requestWithCookie("nb_user_sid=zz; nb_user_sid=" + s->ID), "user"));
  EXPECT_FALSE(store_.FromRequest(requestWithCookie("nb_user_sid="), "user"));
  EXPECT_FALSE(store_.FromRequest(requestWithCookie(""), "user"));
}

TEST_F(SessionStoreTest, BackEndDecidesWhenMemoryHasNothing) {
  // The row has no id of its own; the persister fills in the one asked for.
  Session row;
  row.Kind = "user";
  row.UserID = 9;
  row.ExpiresAt = clock_ + 100;
  persister_->load_row = row;
  persister_->load_answer = ScriptedPersister::LoadAnswer::kRow;
  SessionPtr loaded = lookup("user", "from-table");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->UserID, 9);
  // A loaded session is kept in memory, so later requests need not ask the back end.
  EXPECT_EQ(store_.Get("from-table"), loaded);  // now served from memory

  persister_->load_answer = ScriptedPersister::LoadAnswer::kNone;
  // Asking for an unknown id proves that the back end was consulted with both id and kind.
  EXPECT_FALSE(lookup("user", "unknown"));
  EXPECT_EQ(persister_->loads.back(), "unknown/user");
}

TEST_F(SessionStoreTest, DeadSessionIsDroppedFromMemoryAndTable) {
  SessionPtr member = issue("user", 42);
  clock_ += 604801;
  EXPECT_FALSE(lookup("user", member->ID));
  EXPECT_FALSE(store_.Get(member->ID));
  // The dead session in memory does not settle the matter: the back end is asked once before the
  // lookup gives up.
  EXPECT_EQ(persister_->loads, std::vector<std::string>{member->ID + "/user"});

  // An idle admin session whose row the back end still holds is deleted there too.
  SessionPtr admin = issue("admin", 1);
  persister_->load_row = *admin;
  persister_->load_answer = ScriptedPersister::LoadAnswer::kRow;
  // One second over the idle limit of 1800, and still far from the fixed end of 43200, so the idle
  // rule is what ends it.
  clock_ += 1801;
  EXPECT_FALSE(lookup("admin", admin->ID));
  EXPECT_FALSE(store_.Get(admin->ID));
  // One delete in total: the member above had no row to remove, so the admin id is the single
  // entry.
  EXPECT_EQ(persister_->deleted, std::vector<std::string>{admin->ID});
}

// The request that signs in carries the old cookie, and that is how the store knows which session
// to drop. Without it the old session would stay valid until its end.
TEST_F(SessionStoreTest, SigningInAgainDropsThePreviousSessionOfThatKind) {
  SessionPtr first = issue("user", 42);
  http::Request req = requestWithCookie("nb_user_sid=" + first->ID);
  SessionPtr second = issue("user", 42, &req);
  EXPECT_NE(first->ID, second->ID);
  EXPECT_FALSE(store_.Get(first->ID));
  EXPECT_EQ(persister_->deleted, std::vector<std::string>{first->ID});
}

// The last-seen time moves in steps of at least 30 seconds, in memory and in the back end
// together. After 29 seconds nothing changes, and the next second updates both.
TEST_F(SessionStoreTest, AdminLastSeenMovesAtMostEveryThirtySeconds) {
  SessionPtr s = issue("admin", 1);
  const int64_t issued = clock_;
  clock_ += 29;
  EXPECT_EQ(lookup("admin", s->ID)->LastSeen, issued);
  EXPECT_TRUE(persister_->touched.empty());
  clock_ += 1;
  EXPECT_EQ(lookup("admin", s->ID)->LastSeen, clock_);
  EXPECT_EQ(store_.Get(s->ID)->LastSeen, clock_);
  EXPECT_EQ(persister_->touched, std::vector<std::string>{s->ID + "@" + std::to_string(clock_)});
  // Kept alive by requests, it still ends at its fixed end.
  for (clock_ += 1000; clock_ <= issued + 43200; clock_ += 1000)
    ASSERT_TRUE(lookup("admin", s->ID));
  // The loop's steps of 1000 seconds stay under the idle limit, and its last lookup is at 43030.
  // Only 171 seconds have passed since then, so it must be the fixed end that refuses this one.
  clock_ = issued + 43201;
  EXPECT_FALSE(lookup("admin", s->ID));
}

TEST_F(SessionStoreTest, AdminIdleLimitEndsTheSession) {
  SessionPtr s = issue("admin", 1);
  clock_ += 1800;
  // This lookup is exactly at the limit and still succeeds, and it also renews the last-seen time.
  // The 1801 seconds that follow are counted from here, not from the issue.
  ASSERT_TRUE(lookup("admin", s->ID));
  clock_ += 1801;
  EXPECT_FALSE(lookup("admin", s->ID));
  // The limit is read from the shared setting, so raising it to 3600 takes effect without a new
  // store.
  adminIdleSeconds.store(3600);
  SessionPtr t = issue("admin", 1);
  clock_ += 3600;
  EXPECT_TRUE(lookup("admin", t->ID));
}

TEST_F(SessionStoreTest, RevokeUserRemovesOnlyThatKindAndUser) {
  // The four sessions cover a same-kind pair, another user, and the same user id under the other
  // kind.
  SessionPtr a = issue("user", 42), b = issue("user", 42), other = issue("user", 43),
             admin = issue("admin", 42);
  store_.RevokeUser("user", 42);
  EXPECT_FALSE(store_.Get(a->ID));
  EXPECT_FALSE(store_.Get(b->ID));
  EXPECT_TRUE(store_.Get(other->ID));
  EXPECT_TRUE(store_.Get(admin->ID));
  // The back end gets one call for the pair of kind and user, not one for each session.
  EXPECT_EQ(persister_->revoked, std::vector<std::string>{"user/42"});
}

// Max-Age=0 makes the browser drop the cookie, and the name and path must match those it was set
// with. An empty kind falls back to the member cookie.
TEST_F(SessionStoreTest, ClearCookieExpiresTheKindsCookie) {
  http::Response admin_res, user_res, other_res;
  store_.ClearCookie(admin_res, "admin");
  store_.ClearCookie(user_res, "user");
  store_.ClearCookie(other_res, "");
  EXPECT_EQ(admin_res.headers.get("Set-Cookie"), "nb_admin_sid=; Path=/; Max-Age=0");
  EXPECT_EQ(user_res.headers.get("Set-Cookie"), "nb_user_sid=; Path=/; Max-Age=0");
  EXPECT_EQ(other_res.headers.get("Set-Cookie"), "nb_user_sid=; Path=/; Max-Age=0");
}

// Nobody looks these sessions up again, so the removal on lookup cannot clear them; issuing new
// ones has to do it.
TEST_F(SessionStoreTest, EndedSessionsAreSweptFromMemory) {
  Store store;  // no persister: memory only
  http::Response res;
  for (int i = 0; i < 3000; ++i) store.Issue(res, nullptr, "user", i + 1, "u", false);
  clock_ += 604801;  // every one of them has ended, and nobody looks them up again
  // Each round issues 3000 sessions after the previous batch has ended. With the first batch that
  // makes 33000 in all, against an upper bound of 2 * 3000 + 1024 = 7024.
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 3000; ++i) store.Issue(res, nullptr, "user", i + 1, "u", false);
    clock_ += 604801;
  }
  // Memory holds at most about twice the live sessions plus a fixed slack, not all 33000.
  EXPECT_LE(store.memorySize(), 2 * 3000u + 1024u);
}

}  // namespace
}  // namespace nb
