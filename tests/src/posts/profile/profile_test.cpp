// Saving the profile and disabling the account, through the handlers, against a throwaway
// database with the real language packs.
#include "posts/profile/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "accounts/names/name_cache.h"
#include "accounts/names/names.h"
#include "core/web/name_skeleton.h"
#include "core/session/session_persister.h"
#include "tests/support/forum_fixture.h"

namespace nb {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kCooldown = 30 * kDay;

using Reply = testing::ApiReply;

using testing::en;
using testing::Handler;

// The English cooldown text for `days` left; one day has its own form.
std::string enDays(const std::string& key, int days) {
  std::string text = en(days == 1 ? key + ".one" : key);
  text.replace(text.find("%d"), 2, std::to_string(days));
  return text;
}

class ProfileTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    // Added by the start-up schema upgrade on a real site.
    exec(
        "ALTER TABLE nb_users ADD COLUMN IF NOT EXISTS profile_public tinyint NOT NULL "
        "DEFAULT 1");
    app_->Sess.SetPersister(dbSessionPersister());
    me_ = addUser("alice");
    session_ = issue(me_, "alice");
  }

  Value mine(const std::string& column) {
    return one("SELECT " + column + " FROM nb_users WHERE id = " + std::to_string(me_));
  }

  int64_t addUser(const std::string& name, int64_t gid = 2) {
    return insertMember(name, {{"email", ""}, {"password", "x"}, {"gid", gid}, {"status", 1}});
  }

  Reply call(Handler handler, http::Values form, const SessionPtr& session, bool with_csrf = true) {
    return callApi(handler, postAs("/api/v1/profile", std::move(form), session.get(), with_csrf));
  }

  // A full profile form: the stored names unless replaced.
  Reply save(const std::string& bio, const std::string& name = "dn_alice",
             const std::string& slug = "ps_alice") {
    return call(apiProfile, {{"bio", {bio}}, {"display_name", {name}}, {"profile_slug", {slug}}},
                session_);
  }

  int64_t me_ = 0;
  SessionPtr session_;
};

TEST_F(ProfileTest, SavesEveryFieldAndAnswersTheNewAddress) {
  ASSERT_EQ(memberNames({me_})->at(me_).display_name, "dn_alice");  // now kept for pages
  Reply r = call(apiProfile,
                 {{"bio", {"  hello there  "}},
                  {"display_name", {"  Alice W  "}},
                  {"profile_slug", {" Alice_W "}},
                  {"profile_public", {"0"}}},
                 session_);
  ASSERT_TRUE(r.ok()) << r.body.dump();
  EXPECT_EQ(r.message(), en("api.t213"));
  EXPECT_EQ(r.body["data"]["profile_slug"], "alice_w");
  EXPECT_EQ(r.body["data"]["profile_url"], "/profile/alice_w");
  EXPECT_EQ(AsString(mine("bio")), "hello there");
  EXPECT_EQ(AsString(mine("display_name")), "Alice W");
  EXPECT_EQ(AsString(mine("profile_slug")), "alice_w");
  EXPECT_EQ(AsInt64(mine("display_name_changed_at")), clock_);
  EXPECT_EQ(AsInt64(mine("profile_slug_changed_at")), clock_);
  EXPECT_EQ(AsInt64(mine("profile_public")), 0);
  // Pages that show the member's names show the new ones at once.
  EXPECT_EQ(memberNames({me_})->at(me_).display_name, "Alice W");
  EXPECT_EQ(memberNames({me_})->at(me_).profile_slug, "alice_w");

  // A form without the field makes the profile public again.
  ASSERT_TRUE(save("hello there", "Alice W", "alice_w").ok());
  EXPECT_EQ(AsInt64(mine("profile_public")), 1);
}

TEST_F(ProfileTest, GuardsRefuseBeforeAnythingIsWritten) {
  EXPECT_EQ(call(apiProfile, {{"bio", {"x"}}}, nullptr).code(), 401);
  Reply bad_token = call(apiProfile, {{"bio", {"x"}}, {"_csrf", {"wrong"}}}, session_, false);
  EXPECT_EQ(bad_token.code(), 403);
  EXPECT_EQ(bad_token.message(), en("api.t002"));
  exec(
      "UPDATE nb_group_permissions SET perm_value = 0 WHERE gid = 2 AND perm_key = 'profile.edit'");
  EXPECT_EQ(save("new bio").code(), 403);
  EXPECT_EQ(AsString(mine("bio")), "");
}

TEST_F(ProfileTest, BioOf280CharactersIsTheLimit) {
  std::string bio;
  for (int i = 0; i < 280; ++i) bio += "字";
  EXPECT_TRUE(save(bio).ok());
  Reply too_long = save(bio + "字");
  EXPECT_EQ(too_long.code(), 400);
  EXPECT_EQ(too_long.message(), en("api.t127"));
  EXPECT_EQ(AsString(mine("bio")), bio);
}

TEST_F(ProfileTest, ControlCharactersAreRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(save("two\r\nlines\tand a tab").ok());
  EXPECT_EQ(AsString(mine("bio")), "two\r\nlines\tand a tab");
  struct Case {
    std::string bio, name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::string("nul\0bio", 7), "dn_alice", en("api.bad_text")},
      {"bell\x07", "dn_alice", en("api.bad_text")},
      {"bio", std::string("dn\0alice", 9), "昵称不能包含控制字符"},
      // Shown right to left, this reads as another member's name.
      {"bio", "\u202Eboboj", "昵称不能包含控制字符"},
      {"bio", "dn\u2067alice", "昵称不能包含控制字符"},
      {"bio", "dn_alice\u200F", "昵称不能包含控制字符"},
      // Drawn as nothing, these give a name that looks like another member's; the refusal
      // names the character the member cannot see.
      {"bio", "dn_alice\u3164", "昵称不能包含不可见字符：此昵称含有韩文填充符（U+3164，显示为空白）。读者看不到它，请删除它。"},
      {"bio", "dn_al\u00ADice", "昵称不能包含不可见字符：此昵称含有软连字符（U+00AD，只在换行处显示）。读者看不到它，请删除它。"},
      {"bio", "dn\u061C_alice", "昵称不能包含不可见字符：此昵称含有阿拉伯字母标记（U+061C，不可见的方向标记）。"
       "读者看不到它，请删除它。"},
      {"bio", "dn_\u200Dalice", "昵称不能包含不可见字符：此昵称含有零宽连接符（U+200D，使字母相连的不可见字符）。"
       "读者看不到它，请删除它。"},
      // A tower of marks drawn over the lines above.
      {"bio", "dn_alice\u0301\u0301\u0301\u0301", "昵称中每个字符最多带 3 个附加符号"},
  };
  for (const Case& c : cases) {
    Reply r = save(c.bio, c.name);
    EXPECT_EQ(r.code(), 400) << c.message;
    EXPECT_EQ(r.message(), c.message);
  }
  EXPECT_EQ(AsString(mine("bio")), "two\r\nlines\tand a tab");
  EXPECT_EQ(AsString(mine("display_name")), "dn_alice");
}

TEST_F(ProfileTest, InvalidOrTakenNamesAreRefused) {
  addUser("bob");
  insertMember("an", {{"email", "an@example.com"}, {"display_name", "Nguyen Van An"}});
  struct Case {
    std::string name, slug;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"A", "ps_alice", "昵称至少 2 个字符"},
      {"\u0301\u0301\u0301", "ps_alice", "请填写昵称"},  // accents on no letter
      {"dn_alice", "x", "主页短码须 2–24 位字母、数字或下划线"},
      {"dn_alice", "admin", "该短码为系统保留名称，请换一个"},
      {"dn_bob", "ps_alice", en("api.s456")},
      // Another member's name spelt with other accents or letter case reads as his.
      {"DN_BOB", "ps_alice",
       "That display name reads the same as an existing member's name: it differs from it only "
       "in letter case. Please choose another."},
      {"Nguy\u1EC5n V\u0103n An", "ps_alice",
       "That display name reads the same as an existing member's name: it differs from it only "
       "in accents. Please choose another."},
      {"Nguyen Van An", "ps_alice", en("api.s456")},
      {"dn_alice", "ps_bob", en("api.t129")},
      {"dn_alice", "bob", en("api.t129")},  // another member's user name
  };
  for (const Case& c : cases) {
    Reply r = save("bio", c.name, c.slug);
    EXPECT_EQ(r.code(), 400) << c.name << " " << c.slug;
    EXPECT_EQ(r.message(), c.message) << c.name << " " << c.slug;
  }
  EXPECT_EQ(AsString(mine("display_name")), "dn_alice");
  EXPECT_EQ(AsString(mine("profile_slug")), "ps_alice");
}

TEST_F(ProfileTest, NameCooldownCountsDaysLeftRoundedUp) {
  ASSERT_TRUE(save("", "First Name").ok());  // never changed before: allowed at once
  Reply again = save("", "Second Name");
  EXPECT_EQ(again.code(), 400);
  EXPECT_EQ(again.message(), enDays("api.display_name_cooldown", 30));

  exec("UPDATE nb_users SET display_name_changed_at = " +
       std::to_string(clock_ - kCooldown + 3600) + " WHERE id = " + std::to_string(me_));
  EXPECT_EQ(save("", "Second Name").message(), enDays("api.display_name_cooldown", 1));

  // Only the letter case: stored as typed, no cooldown, stamp kept.
  const int64_t stamp = AsInt64(mine("display_name_changed_at"));
  ASSERT_TRUE(save("", "FIRST name").ok());
  EXPECT_EQ(AsString(mine("display_name")), "FIRST name");
  EXPECT_EQ(AsInt64(mine("display_name_changed_at")), stamp);
}

TEST_F(ProfileTest, SlugCooldownEndsAfterExactly30Days) {
  const int64_t changed = clock_ - kCooldown;
  exec("UPDATE nb_users SET profile_slug_changed_at = " + std::to_string(changed + 3600) +
       " WHERE id = " + std::to_string(me_));
  Reply early = save("", "dn_alice", "new_slug");  // 29 days and 23 hours later
  EXPECT_EQ(early.code(), 400);
  EXPECT_EQ(early.message(), enDays("api.profile_slug_cooldown", 1));

  exec("UPDATE nb_users SET profile_slug_changed_at = " + std::to_string(changed) +
       " WHERE id = " + std::to_string(me_));
  ASSERT_TRUE(save("", "dn_alice", "new_slug").ok());
  EXPECT_EQ(AsInt64(mine("profile_slug_changed_at")), clock_);
}

TEST_F(ProfileTest, UnchangedNamesKeepTheirStamps) {
  exec(
      "UPDATE nb_users SET display_name_changed_at = 111, profile_slug_changed_at = 222 "
      "WHERE id = " +
      std::to_string(me_));
  ASSERT_TRUE(save("only the bio", " dn_alice ", "PS_ALICE").ok());
  EXPECT_EQ(AsString(mine("bio")), "only the bio");
  EXPECT_EQ(AsInt64(mine("display_name_changed_at")), 111);
  EXPECT_EQ(AsInt64(mine("profile_slug_changed_at")), 222);
}

// A save that keeps the display name keeps its look-alike key; a new name is stored with its
// key in the same write, even one that changes only the letter case.
TEST_F(ProfileTest, TheNameKeyIsWrittenOnlyWithTheName) {
  exec("UPDATE nb_users SET display_name_skeleton = 'kept key' WHERE id = " +
       std::to_string(me_));
  const NameCheckCounts before = nameCheckCounts();
  ASSERT_TRUE(save("only the bio").ok());
  ASSERT_TRUE(save("the bio again", "dn_alice", "new_slug").ok());
  EXPECT_EQ(AsString(mine("display_name_skeleton")), "kept key");
  EXPECT_EQ(nameCheckCounts().lookalike_looks, before.lookalike_looks);
  EXPECT_EQ(nameCheckCounts().lock_takes, before.lock_takes);

  ASSERT_TRUE(save("", "DN_Alice", "new_slug").ok());
  EXPECT_EQ(AsString(mine("display_name_skeleton")), nameSkeleton("DN_Alice"));
  ASSERT_TRUE(save("", "Alice Walker", "new_slug").ok());
  EXPECT_EQ(AsString(mine("display_name_skeleton")), nameSkeleton("Alice Walker"));
  EXPECT_EQ(nameCheckCounts().lock_takes, before.lock_takes + 1);
}

// A change of letter case alone waits no 30 days, but one that makes the name read as another
// member's (a capital I for an l, a long s, which folds to s, for an f) is refused as a
// look-alike; a case change that reads as no one else's is saved at once.
TEST_F(ProfileTest, ACaseChangeThatReadsAsAnotherMembersNameIsRefused) {
  exec("UPDATE nb_users SET display_name = 'Bill Jeff' WHERE id = " +
       std::to_string(addUser("bob")));
  const std::pair<const char*, const char*> changes[] = {{"biii jeff", "biII jeff"},
                                                         {"bill jess", "bill je\u017F\u017F"}};
  for (const auto& [stored, wish] : changes) {
    exec(std::string("UPDATE nb_users SET display_name = '") + stored +
         "', display_name_changed_at = " + std::to_string(clock_ - 2 * kDay) +
         " WHERE id = " + std::to_string(me_));
    Reply r = save("", wish);
    EXPECT_EQ(r.code(), 400) << wish;
    EXPECT_EQ(r.message(), en("names.display_name_lookalike")) << wish;
    EXPECT_EQ(AsString(mine("display_name")), stored);
  }
  exec("UPDATE nb_users SET display_name = 'biii jeff' WHERE id = " + std::to_string(me_));
  ASSERT_TRUE(save("", "BIII JEFF").ok());
  EXPECT_EQ(AsString(mine("display_name_skeleton")), nameSkeleton("BIII JEFF"));
}

// One member inside his 30 days sends 40 display-name changes at once while 20,000 members of
// an older release still lack their keys: every try is refused by the wait alone, before any
// look at other members' names and without the name lock; nobody's key is worked out.
TEST_F(ProfileTest, TriesInsideTheCooldownNeverReachTheLookNorTheLock) {
  exec(
      "INSERT INTO nb_users (username, display_name, profile_slug, created_at) "
      "SELECT CONCAT('m', seq), CONCAT('Member ', seq), CONCAT('p', seq), seq "
      "FROM seq_1_to_20000");
  exec("UPDATE nb_users SET display_name_changed_at = " + std::to_string(clock_ - 2 * kDay) +
       " WHERE id = " + std::to_string(me_));
  const NameCheckCounts before = nameCheckCounts();
  constexpr int kTries = 40;
  constexpr int kSavesAMinute = 30;
  std::vector<Reply> replies(kTries);
  std::vector<std::thread> tries;
  for (int i = 0; i < kTries; ++i) {
    tries.emplace_back([this, i, &replies] {
      replies[i] = call(apiProfile,
                        {{"bio", {""}},
                         {"display_name", {"Member l" + std::to_string(i + 1)}},
                         {"profile_slug", {"ps_alice"}}},
                        session_);
    });
  }
  for (std::thread& t : tries) t.join();
  int waited = 0;
  for (const Reply& r : replies) {
    if (r.code() == 429) continue;  // past the saves a member may make in a minute
    ++waited;
    EXPECT_EQ(r.code(), 400);
    EXPECT_EQ(r.message(), enDays("api.display_name_cooldown", 28));
  }
  EXPECT_EQ(waited, kSavesAMinute);
  EXPECT_EQ(nameCheckCounts().lookalike_looks, before.lookalike_looks);
  EXPECT_EQ(nameCheckCounts().lock_takes, before.lock_takes);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL"), 20001);
  EXPECT_EQ(AsString(mine("display_name")), "dn_alice");

  // Once the wait is over, a change is judged against every member: a look stores every key it
  // works out, a bounded number each time, and asks to try again until none is missing. A minute
  // on, the tries above no longer count against the member's saves.
  clock_ += 61;
  exec("UPDATE nb_users SET display_name_changed_at = " + std::to_string(clock_ - kCooldown) +
       " WHERE id = " + std::to_string(me_));
  Reply r;
  int refused_for_now = 0;
  for (r = save("", "Member l1"); r.code() == 503 && refused_for_now < 20;
       r = save("", "Member l1")) {
    EXPECT_EQ(r.message(), en("names.try_again"));
    ++refused_for_now;
  }
  EXPECT_EQ(r.code(), 400);
  EXPECT_EQ(r.message(), en("names.display_name_lookalike"));
  EXPECT_GT(refused_for_now, 0);
  ASSERT_TRUE(save("", "Alice Walker").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL"), 0);
}

// Names written with the joiner their script needs are saved as written.
TEST_F(ProfileTest, JoinersTheScriptNeedsAreKept) {
  for (const char* name : {"\u0639\u0644\u06CC\u200C\u0631\u0636\u0627",  // علی‌رضا
                           "\u0DC1\u0DCA\u200D\u0DBB\u0DD3"}) {           // ශ්‍රී
    exec("UPDATE nb_users SET display_name_changed_at = 0 WHERE id = " + std::to_string(me_));
    Reply r = save("", name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.body.dump();
    EXPECT_EQ(AsString(mine("display_name")), name);
    EXPECT_EQ(AsString(mine("display_name_skeleton")), nameSkeleton(name));
  }
}

// Each save writes the member's row: a member may save a limited number of times a minute,
// and a save past that is refused before anything is looked at or written.
TEST_F(ProfileTest, SavesAreLimitedPerMemberAndMinute) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(save("", i % 2 == 0 ? "DN_ALICE" : "dn_alice").ok()) << i;
  }
  Reply refused = save("one more", "Dn_Alice");
  EXPECT_EQ(refused.code(), 429);
  EXPECT_EQ(refused.message(), en("api.profile_rate"));
  EXPECT_EQ(AsString(mine("display_name")), "dn_alice");
  // Another member is not held back, and a minute later the member may save again.
  SessionPtr bob = issue(addUser("bob"), "bob");
  EXPECT_TRUE(call(apiProfile,
                   {{"bio", {""}}, {"display_name", {"dn_bob"}}, {"profile_slug", {"ps_bob"}}}, bob)
                  .ok());
  clock_ += 61;
  EXPECT_TRUE(save("one more", "Dn_Alice").ok());
}

// A new name sent while another is being written is told so, in words of its own.
TEST_F(ProfileTest, ABusyNameLockIsToldAsSuch) {
  Reply r;
  {
    NameWriteLock held;
    ASSERT_TRUE(held.held());
    std::thread([&] { r = save("", "Someone New"); }).join();
  }
  EXPECT_EQ(r.code(), 503);
  EXPECT_EQ(r.message(), en("names.busy"));
  EXPECT_NE(en("names.busy"), en("names.try_again"));
  EXPECT_EQ(AsString(mine("display_name")), "dn_alice");
  EXPECT_TRUE(save("", "Someone New").ok());
}

TEST_F(ProfileTest, FailedWriteAnswers500) {
  exec(
      "CREATE TRIGGER refuse_user_update BEFORE UPDATE ON nb_users FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  Reply r = save("new bio");
  EXPECT_EQ(r.code(), 500);
  EXPECT_EQ(r.message(), en("ui.s041"));
}

TEST_F(ProfileTest, DisableEndsEverySessionOfTheMember) {
  SessionPtr other_device = issue(me_, "alice");
  Reply r = call(apiDisable, {}, session_);
  ASSERT_TRUE(r.ok()) << r.body.dump();
  EXPECT_EQ(r.message(), en("api.s519"));
  EXPECT_TRUE(r.body["data"].is_null());
  EXPECT_EQ(AsInt64(mine("status")), 0);
  ASSERT_EQ(r.set_cookies.size(), 1u);
  EXPECT_EQ(r.set_cookies[0].rfind(std::string(sessionCookieName(kSessionKindUser)) + "=", 0), 0u);
  EXPECT_EQ(call(apiProfile, {{"bio", {"x"}}}, session_).code(), 401);
  EXPECT_EQ(call(apiDisable, {}, other_device).code(), 401);
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_sessions")), 0);
}

TEST_F(ProfileTest, DisableRefusedOrFailedLeavesTheAccountActive) {
  EXPECT_EQ(call(apiDisable, {{"_csrf", {"wrong"}}}, session_, false).code(), 403);
  EXPECT_EQ(AsInt64(mine("status")), 1);

  exec(
      "CREATE TRIGGER refuse_user_update BEFORE UPDATE ON nb_users FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  Reply failed = call(apiDisable, {}, session_);
  EXPECT_EQ(failed.code(), 500);
  EXPECT_EQ(failed.message(), en("ui.s041"));
  EXPECT_TRUE(failed.set_cookies.empty());
  exec("DROP TRIGGER refuse_user_update");
  EXPECT_TRUE(save("still signed in").ok());
}

TEST(SameIgnoringCase, UnicodeSimpleFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"Bob", "bOB", true},         {"École", "éCOLE", true}, {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"Straße", "STRASSE", false}, {"ab", "abc", false},     {"", "", true},
      {"名字", "名字", true},       {"名字", "名子", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::sameIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace nb
