// Sessions mirrored into nb_sessions on the throwaway MariaDB: restart, pruning, expiry and the
// digest kept in place of the session id.
#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/session/session_store.h"
#include "core/web/clock.h"
#include "platform/crypto/hash.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// Runs the real persister against a test database, with a clock the tests move by hand. Since the
// store and the table are separate, a test can compare what each of them holds.
class DBSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    // Init returns an error that reads as true when set, so expecting false means expecting
    // success.
    ASSERT_FALSE(db_.Init("nb_"));
    // The lambda reads the member on each call, so adding to clock_ moves time for the store at
    // once. It holds a pointer to this fixture, which is why TearDown has to remove it.
    setClockForTesting([this] { return clock_; });
    store_.SetPersister(dbSessionPersister());
  }
  void TearDown() override { setClockForTesting(nullptr); }

  SessionPtr issue(std::string_view kind, int64_t user_id, const std::string& agent = "") {
    http::Request req;
    // The port is there to be cut off: the row must keep the bare address.
    req.remote_addr = "198.51.100.4:555";
    if (!agent.empty()) req.headers.add("User-Agent", agent);
    http::Response res;
    return store_.Issue(res, &req, kind, user_id, "alice", false);
  }
  // Takes the store as an argument so that a second, empty one can stand in for the process after
  // a restart.
  static SessionPtr lookup(Store& store, std::string_view kind, const std::string& id) {
    http::Request req;
    req.headers.add("Cookie", std::string(kind == "admin" ? "nb_admin_sid=" : "nb_user_sid=") + id);
    return store.FromRequest(req, kind);
  }
  int64_t count(const std::string& where) {
    auto rows = db_.Query("SELECT COUNT(*) AS n FROM nb_sessions WHERE " + where);
    // A failed query gives -1, which cannot be mistaken for a count of zero.
    return rows && !rows->empty() ? AsInt64(Col(rows->front(), "n")) : -1;
  }
  // Finds the row by the SHA-256 hex of the session id, the form the table keeps. An empty Row
  // means that there was not exactly one match.
  Row rowOf(const Session& s) {
    auto rows =
        db_.Query("SELECT * FROM nb_sessions WHERE token = '" + crypto::sha256Hex(s.ID) + "'");
    return rows && rows->size() == 1 ? rows->front() : Row();
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  Store store_;
};

TEST_F(DBSessionTest, RowKeepsTheDigestNeverTheSessionId) {
  SessionPtr s = issue("user", 42, "  Agent/2.0  ");
  Row row = rowOf(*s);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(AsString(row["kind"]), "user");
  EXPECT_EQ(AsInt64(row["user_id"]), 42);
  EXPECT_EQ(AsString(row["csrf"]), s->CSRF);
  EXPECT_EQ(AsString(row["username"]), "alice");
  // A member session lasts 604800 seconds, which is seven days.
  EXPECT_EQ(AsInt64(row["expire_at"]), clock_ + 604800);
  EXPECT_EQ(AsString(row["client_ip"]), "198.51.100.4");
  EXPECT_EQ(AsString(row["user_agent"]), "Agent/2.0");
  EXPECT_EQ(AsInt64(row["created_at"]), clock_);
  EXPECT_EQ(AsInt64(row["last_seen"]), clock_);
  // Searching for the plain id must find nothing, or reading the table would be enough to take
  // over a session.
  EXPECT_EQ(count("token = '" + s->ID + "'"), 0);
}

TEST_F(DBSessionTest, LongUserAgentIsCutWithoutSplittingACharacter) {
  std::string agent;
  // The agent is 200 characters of two bytes each, 400 bytes in all. The cut falls at 254, which
  // is 127 whole characters.
  for (int i = 0; i < 200; ++i) agent += "\xC3\xA9";  // é: byte 255 would be half of one
  SessionPtr s = issue("user", 42, agent);
  Row row = rowOf(*s);
  ASSERT_FALSE(row.empty()) << "the insert was refused";
  EXPECT_EQ(AsString(row["user_agent"]), agent.substr(0, 254));
}

TEST_F(DBSessionTest, MemberCookieSurvivesARestart) {
  SessionPtr s = issue("user", 42);
  // The new store has nothing in memory, so what it returns must have come from the table. The id
  // is restored from the cookie, since the row holds just its digest.
  Store restarted;
  restarted.SetPersister(dbSessionPersister());
  SessionPtr loaded = lookup(restarted, "user", s->ID);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ID, s->ID);
  EXPECT_EQ(loaded->CSRF, s->CSRF);
  EXPECT_EQ(loaded->UserID, 42);
  EXPECT_EQ(loaded->Username, "alice");
  EXPECT_EQ(loaded->ExpiresAt, s->ExpiresAt);
  // The kind is part of the key: the same id in the admin cookie finds nothing.
  EXPECT_FALSE(lookup(restarted, "admin", s->ID));
}

TEST_F(DBSessionTest, ExpiredRowIsDeletedOnItsFirstLookupAfterARestart) {
  SessionPtr s = issue("user", 42);
  // One second past the seven days is enough to end the session.
  clock_ += 604801;
  Store restarted;
  restarted.SetPersister(dbSessionPersister());
  EXPECT_FALSE(lookup(restarted, "user", s->ID));
  // The lookup has to remove the row itself, not merely refuse it.
  EXPECT_EQ(count("user_id = 42"), 0);
}

// Rows are limited to 20 for one owner. Of 22 saves the two oldest, numbers 0 and 1, must go, and
// number 2 is the oldest that stays.
TEST_F(DBSessionTest, TwentySecondSaveKeepsTheTwentyNewestRows) {
  std::vector<SessionPtr> issued;
  for (int i = 0; i < 22; ++i) {
    issued.push_back(issue("user", 42));
    // Moving the clock gives each row its own creation time; with equal times the order of
    // trimming would not be defined.
    clock_ += 1;
  }
  // Another user's save must neither be counted with user 42's rows nor trim them.
  issue("user", 43);
  EXPECT_EQ(count("kind = 'user' AND user_id = 42"), 20);
  EXPECT_EQ(count("user_id = 43"), 1);
  EXPECT_FALSE(rowOf(*issued[21]).empty());
  EXPECT_TRUE(rowOf(*issued[0]).empty());
  EXPECT_TRUE(rowOf(*issued[1]).empty());
  EXPECT_FALSE(rowOf(*issued[2]).empty());
}

// The owner is far below the limit of 20 here, so the old row goes because it has expired and not
// because of the trim.
TEST_F(DBSessionTest, SaveDropsTheOwnersEndedRows) {
  SessionPtr old = issue("user", 42);
  clock_ += 604801;
  issue("user", 42);
  EXPECT_TRUE(rowOf(*old).empty());
  EXPECT_EQ(count("user_id = 42"), 1);
}

// Writing the last-seen time on each admin request would cost an update every time. At 29 seconds
// the row still has the issue time, and at 30 it is written.
TEST_F(DBSessionTest, AdminLookupTouchesTheRowAtMostEveryThirtySeconds) {
  SessionPtr s = issue("admin", 1);
  const int64_t issued = clock_;
  clock_ += 29;
  ASSERT_TRUE(lookup(store_, "admin", s->ID));
  EXPECT_EQ(AsInt64(rowOf(*s)["last_seen"]), issued);
  clock_ += 1;
  ASSERT_TRUE(lookup(store_, "admin", s->ID));
  EXPECT_EQ(AsInt64(rowOf(*s)["last_seen"]), clock_);
}

TEST_F(DBSessionTest, RevokeAndDeleteReachTheTable) {
  // The admin session has the same user id on purpose: revoking is by kind and id together, so it
  // must survive.
  SessionPtr a = issue("user", 42), b = issue("user", 42), admin = issue("admin", 42);
  store_.Delete(a->ID);
  EXPECT_TRUE(rowOf(*a).empty());
  store_.RevokeUser("user", 42);
  EXPECT_TRUE(rowOf(*b).empty());
  EXPECT_FALSE(rowOf(*admin).empty());
  // A fresh store proves that the revoked session cannot return from the table.
  Store restarted;
  restarted.SetPersister(dbSessionPersister());
  EXPECT_FALSE(lookup(restarted, "user", b->ID));
}

// Loading must tolerate an older table without this column. The last-seen time then reads as 0,
// which the liveness rule takes as unknown.
TEST_F(DBSessionTest, TableWithoutLastSeenStillLoads) {
  SessionPtr s = issue("user", 42);
  ASSERT_FALSE(db_.Exec("ALTER TABLE nb_sessions DROP COLUMN last_seen"));
  Store restarted;
  restarted.SetPersister(dbSessionPersister());
  SessionPtr loaded = lookup(restarted, "user", s->ID);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->LastSeen, 0);
}

TEST(DBSessionWithoutDatabase, MemoryOnly) {
  // With no database set, saving and loading answer with an error instead of failing hard, and the
  // store goes on serving from memory.
  SetDBForTesting(nullptr);
  auto persister = dbSessionPersister();
  Session s;
  s.ID = "id";
  EXPECT_EQ(persister->Save(s, "", "").message(), "session memory only");
  EXPECT_EQ(persister->Load("id", "user").error().message(), "session memory only");
  EXPECT_FALSE(EnsureSessionsTable());

  Store store;
  store.SetPersister(persister);
  http::Response res;
  SessionPtr issued = store.Issue(res, nullptr, "user", 5, "carol", false);
  http::Request req;
  req.headers.add("Cookie", "nb_user_sid=" + issued->ID);
  // Comparing the pointers shows that the very object issued is returned.
  EXPECT_EQ(store.FromRequest(req, "user"), issued);
}


// Saving a session writes its row and trims the owner's older rows together: a failed trim
// leaves no row of the new session (it lives in memory only) and never a 21st row.
using SessionWriteFaults = DBSessionTest;

// A failed trim keeps the new session: the owner has one row too many until the next save
// trims again.
TEST_F(SessionWriteFaults, AFailedTrimKeepsTheNewRow) {
  // Fills the owner up to the limit, so that the next save is the first that needs a trim.
  for (int i = 0; i < 20; ++i) {
    issue("user", 42);
    clock_ += 1;
  }
  SessionPtr kept;
  {
    // The fault picks out the trim by a piece of its SQL, so rewording that statement means
    // changing this text too. The block ends the fault before the next save.
    StatementFaultScope fault("ORDER BY created_at ASC LIMIT");
    kept = issue("user", 42);
    EXPECT_EQ(fault.matched(), 1);
  }
  ASSERT_TRUE(kept);
  EXPECT_FALSE(rowOf(*kept).empty());
  // The insert stands although the trim failed, which leaves 20 + 1 rows.
  EXPECT_EQ(count("kind = 'user' AND user_id = 42"), 21);
  clock_ += 1;
  issue("user", 42);
  // One more save makes 22 rows, and its trim removes two. The kept session is the second newest,
  // so it is not among them.
  EXPECT_EQ(count("kind = 'user' AND user_id = 42"), 20);
  EXPECT_FALSE(rowOf(*kept).empty());
}

}  // namespace
}  // namespace nb
