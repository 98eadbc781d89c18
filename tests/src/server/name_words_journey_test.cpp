// Names as members write them, through the real server: a display name that differs from
// another member's only in its spaces is refused as taken, in the member's language (one that
// also differs in letter case as reading the same as his), and a
// user name that is too long or holds a joiner is refused saying which, and what to do.
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

// Drives a running server through its HTTP API and checks both the JSON answers and the rows left
// in nb_users. The fixture prepares settings before the server runs; each test then calls start()
// itself, so that it can add rows first. Refusals are compared word for word, so a changed message
// on the server must be changed here too. After the refusals, the tests read the database to prove
// that nothing was stored.
class NameWordsJourney : public RunningSite {
 protected:
  void SetUp() override {
    RunningSite::SetUp();
    // An upsert, so registration ends up open whether or not the setting's row already exists.
    exec(
        "INSERT INTO nb_settings (k, v) VALUES ('register_open', '1') "
        "ON DUPLICATE KEY UPDATE v = '1'");
  }

  // Saves as whichever member owns the browser, since the CSRF token comes from it; `lang` chooses
  // the language of the answer's message.
  static Value saveProfile(Browser& member, const std::string& slug, const std::string& name,
                           const std::string& lang) {
    return parsed(member.postForm("/api/v1/profile?lang=" + lang, {{"display_name", name},
                                                                   {"bio", ""},
                                                                   {"profile_slug", slug},
                                                                   {"_csrf", member.csrf()}}));
  }
};

TEST_F(NameWordsJourney, ADisplayNameDifferingOnlyInSpacesIsTakenAndStoredFolded) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::unique_ptr<Browser>> members = signedInMembers("nw_", 2);
  ASSERT_EQ(members.size(), 2u);
  Browser& ada = *members[0];
  Browser& rowan = *members[1];
  // Ada must hold the name first, or the refusals below would have nothing to collide with.
  ASSERT_EQ(saveProfile(ada, "nw_0", "Alice Walker", "en").value("success", false), true);

  const struct {
    std::string lang, taken, reads_same;
  } words[] = {{"en", "That display name is already taken.",
                "That display name reads the same as an existing member's name: it differs from "
                "it only in letter case. Please choose another."},
               {"zh-cn", "该昵称已被使用", "该昵称与一位已有会员的昵称读来相同：只有大小写不同，请换一个"}};
  for (const auto& w : words) {
    // The gaps cover runs of plain spaces, a no-break space with an en space, a tab, and an
    // ideographic space with spaces at both ends.
    for (const char* wish : {"Alice  Walker", "Alice   Walker", "Alice\u00A0\u2002Walker",
                             "Alice\tWalker", " alice \u3000walker "}) {
      Value answer = saveProfile(rowan, "nw_1", wish, w.lang);
      // The fallback is the opposite of the expected value, so an answer lacking the field fails
      // too.
      EXPECT_EQ(answer.value("success", true), false) << wish << answer.dump();
      // The search is case-sensitive: only the last wish, written "alice", lacks "Alice" and so
      // expects the letter-case message.
      const bool same_case = std::string(wish).find("Alice") != std::string::npos;
      EXPECT_EQ(answer.value("message", ""), same_case ? w.taken : w.reads_same)
          << w.lang << " " << wish;
    }
  }
  // After ten refusals (five wishes in two languages) the display name is still the user name.
  EXPECT_EQ(row("SELECT display_name FROM nb_users WHERE username = 'nw_1'")["display_name"],
            "nw_1");

  // His own name, written with runs of spaces, is stored as every page shows it.
  Value own = saveProfile(rowan, "nw_1", "Rowan  \u00A0 Hale", "en");
  // Four characters, two spaces, a no-break space and another space, fold into one.
  EXPECT_EQ(own.value("success", false), true) << own.dump();
  EXPECT_EQ(row("SELECT display_name FROM nb_users WHERE username = 'nw_1'")["display_name"],
            "Rowan Hale");
}

TEST_F(NameWordsJourney, UserNamesThatAreTooLongOrHoldAJoinerAreRefusedSayingWhy) {
  // These two rows are the names decorated below and the whole of the final count.
  addMember("admin");
  addMember("bob");
  ASSERT_NO_FATAL_FAILURE(start());
  Browser guest(port_);
  // The limit counts UTF-8 bytes, not letters: the Hindi name has 10 code points of 3 bytes, 30 in
  // all, and the Tamil one 13, or 39. Both joiner names take 15 bytes, so length cannot be why
  // they are refused.
  const struct {
    const char* lang;
    const char* name;
    const char* words;
  } cases[] = {
      {"en", "सुब्रमण्यम",
       "This user name is too long: user names have at most 24 bytes, about 8 letters of Hindi "
       "or Tamil or 8 Chinese characters."},
      {"zh-cn", "சுப்பிரமணியம்", "用户名过长：最多 24 字节，约 8 个印地文或泰米尔文字母、8 个汉字"},
      {"en", "\u0639\u0644\u06CC\u200C\u0631\u0636\u0627",
       "A user name may hold only letters, digits and underscores; this one holds a zero-width "
       "non-joiner (U+200C), an invisible character that keeps letters apart. Readers cannot see "
       "it, so please remove it."},
      {"zh-cn", "\u0DC1\u0DCA\u200D\u0DBB\u0DD3",
       "用户名只能包含字母、数字和下划线，不能包含零宽连接符（U+200D，使字母相连的不可见字符）。"
       "读者看不到它，请删除它。"},
      {"en", "ann-lee",
       "A user name may hold only letters, digits and underscores; this one holds \u201C-\u201D "
       "(U+002D)."},
  };
  for (const auto& c : cases) {
    // The check made while typing and the registration itself must refuse with the same words.
    Value check = guest.api(std::string("/api/v1/register/check?lang=") + c.lang,
                            {{"field", "username"}, {"value", c.name}});
    EXPECT_EQ(check["data"].value("available", true), false) << c.name;
    EXPECT_EQ(check.value("message", ""), c.words) << c.name;

    // The captcha is solved and the other fields are filled in, with matching passwords, so that
    // the user name is what gets refused.
    std::vector<std::pair<std::string, std::string>> form = guest.solvedCaptcha();
    form.insert(form.end(), {{"username", c.name},
                             {"email", "new@example.com"},
                             {"password", "member-pass-1"},
                             {"password_confirm", "member-pass-1"},
                             {"conduct", "1"}});
    Value refused = parsed(guest.postForm(std::string("/api/v1/register?lang=") + c.lang, form));
    EXPECT_EQ(refused.value("success", true), false) << c.name;
    EXPECT_EQ(refused.value("message", ""), c.words) << c.name;
  }
  // Five code points, 15 bytes: vowel signs are accepted in a name that fits.
  Value rahul = guest.api("/api/v1/register/check?lang=en", {{"field", "username"},
                                                              {"value", "राहुल"}});
  EXPECT_EQ(rahul["data"].value("available", false), true) << rahul.dump();
  // Each is an existing name plus one combining mark, at 8 and 6 bytes well under the limit. Only
  // the refusal is checked, not its wording.
  for (const char* decorated : {"admin\u1DCA", "bob\uFE26"}) {
    Value check = guest.api("/api/v1/register/check?lang=en",
                            {{"field", "username"}, {"value", decorated}});
    EXPECT_EQ(check["data"].value("available", true), false) << decorated;
  }
  // Still just admin and bob: no refused registration left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users"), 2);
}

}  // namespace
}  // namespace nb::journey
