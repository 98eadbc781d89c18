// Return addresses, the site origin, account name rules and single-sign-on messages.
#include <gtest/gtest.h>

#include <string>

#include "accounts/auth/auth.h"
#include "core/i18n/i18n.h"

namespace nb {
namespace {

// Runs tables of inputs through the helpers behind the account pages: return addresses, the site
// origin, user names, email addresses and single sign-on error texts. They are called directly,
// without a database or an App; at most a bare request is built. A refused return address or an
// unknown error code comes back as an empty string. Tests that compare messages must load the
// language packs with InitI18n first.
TEST(SafeRedirect, AcceptsOnlySameSitePaths) {
  // Outer blanks are trimmed, but blanks and control characters inside an address refuse it.
  // Browsers drop tabs and newlines within a URL and read a backslash as a slash, so
  // "/\t/evil.example" and "/\\evil.example" would both lead to another host although they start
  // with a single slash.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},
      {"/post/1?x=2#c", "/post/1?x=2#c"},
      {"  /feed \n", "/feed"},
      {"", ""},
      {"post/1", ""},
      {"//evil.example", ""},
      {"/\\evil.example", ""},
      {"https://evil.example/", ""},
      {"javascript:alert(1)", ""},
      {"/\t/evil.example", ""},
      {"/\n/evil.example", ""},
      {"/a b", ""},
      {"/a\\b", ""},
      {"/a\x7f", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safeRedirect(c.in), c.out) << c.in;
}

TEST(AbsoluteSiteOrigin, SchemeFromTLSOrForwardedProto) {
  http::Request req;
  // Without a Host header the origin falls back to the local address.
  EXPECT_EQ(absoluteSiteOrigin(req), "http://127.0.0.1:8383");
  req.headers.set("Host", "forum.test:8080");
  EXPECT_EQ(absoluteSiteOrigin(req), "http://forum.test:8080");
  // The odd capitals show that the header's value is compared without regard to case.
  req.headers.set("X-Forwarded-Proto", "hTTps");
  EXPECT_EQ(absoluteSiteOrigin(req), "https://forum.test:8080");
  // Removed so that the https below can come only from the TLS flag.
  req.headers.remove("X-Forwarded-Proto");
  req.tls = true;
  EXPECT_EQ(absoluteSiteOrigin(req), "https://forum.test:8080");
}

TEST(ValidUsername, BytesLettersMarksDigitsAndUnderscore) {
  // Length is counted in bytes, from 3 to 24. One Chinese character is three bytes and passes,
  // eight make 24, and nine make 27 and fail. A letter may carry three combining marks but not
  // four; that refused name has only 10 bytes, so the marks are the cause and not the length.
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"bob", true},
      {"ab", false},
      {"a_1", true},
      {"abcdefghijklmnopqrstuvwx", true},
      {"abcdefghijklmnopqrstuvwxy", false},
      {"张三丰", true},
      {"张", true},
      {"一二三四五六七八", true},
      {"一二三四五六七八九", false},
      {"a-b-c", false},
      {"ab c", false},
      {"ab\xff", false},
      {"١٢٣", true},  // Arabic-Indic digits are decimal digits
      {"a.b", false},
      // Hangul fillers are letters that draw nothing: names of them look like any other.
      {"\u3164\u3164\u3164", false},
      {"bob\u3164", false},
      {"bob\uFFA0", false},
      // Vowel signs and other combining marks count with the letter before them.
      {"राहुल", true},
      {"\u0915\u094D\u0937\u093F", true},  // क्षि: a conjunct with the virama
      {"தமிழ்", true},
      {"Jose\u0301", true},
      {"\u093Eab", false},   // a mark with no letter before it
      {"_\u0301ab", false},  // nor after an underscore
      {"a1\u0301b", false},  // nor after a digit
      {"ab\u0301\u0302\u0303", true},
      {"ab\u0301\u0302\u0303\u0304", false},  // a tower of marks
      {"ab\u034Fc", false},                   // the grapheme joiner draws nothing
  };
  for (const auto& c : cases) EXPECT_EQ(validUsername(c.name), c.ok) << c.name;
}

// A refused user name says what is wrong: too long, or which character it may not hold.
TEST(UsernameRefusal, SaysTooLongOrNamesTheCharacterInEitherLanguage) {
  // The texts below come from the real packs in the source tree, so a changed translation has to
  // be changed here too.
  InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
  // Each row gives one fault with its sentence in both languages; an accepted name has an empty
  // sentence. A too short name and one that is not valid UTF-8 share the general sentence.
  // "ab\xff" has three bytes, so it is long enough and fails only as text. A mark without a letter
  // is named by its code alone, while a visible character such as the dot is also shown in quotes.
  const struct {
    const char* name;
    UsernameFault fault;
    const char* en;
    const char* zh;
  } cases[] = {
      {"राहुल", UsernameFault::kNone, "", ""},
      {"सुब्रमण्यम", UsernameFault::kTooLong,  // 10 letters, 30 bytes
       "This user name is too long: user names have at most 24 bytes, about 8 letters of Hindi "
       "or Tamil or 8 Chinese characters.",
       "用户名过长：最多 24 字节，约 8 个印地文或泰米尔文字母、8 个汉字"},
      {"\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", UsernameFault::kCharacter,  // علی‌رضا
       "A user name may hold only letters, digits and underscores; this one holds a zero-width "
       "non-joiner (U+200C), an invisible character that keeps letters apart. Readers cannot see "
       "it, so please remove it.",
       "用户名只能包含字母、数字和下划线，不能包含零宽非连接符（U+200C，使字母分开的不可见字符）。"
       "读者看不到它，请删除它。"},
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", UsernameFault::kCharacter,  // ශ්‍රී
       "A user name may hold only letters, digits and underscores; this one holds a zero-width "
       "joiner (U+200D), an invisible character that joins letters. Readers cannot see it, so "
       "please remove it.",
       "用户名只能包含字母、数字和下划线，不能包含零宽连接符（U+200D，使字母相连的不可见字符）。"
       "读者看不到它，请删除它。"},
      // Khmer keyboards type a zero-width space between words.
      {"\u179F\u17BB\u1781\u200B\u178A\u17B6", UsernameFault::kCharacter,  // សុខ​ដា
       "A user name may hold only letters, digits and underscores; this one holds a zero-width "
       "space (U+200B), an invisible space. Khmer keyboards type it between words; please put an "
       "underscore there instead.",
       "用户名只能包含字母、数字和下划线，不能包含零宽空格（U+200B，不可见的空格）。"
       "高棉文键盘在词与词之间输入它，请在那里改用下划线。"},
      {"ann.lee", UsernameFault::kCharacter,
       "A user name may hold only letters, digits and underscores; this one holds \u201C.\u201D "
       "(U+002E).",
       "用户名只能包含字母、数字和下划线，不能包含 \u201C.\u201D (U+002E)"},
      {"\u0301abc", UsernameFault::kCharacter,  // a mark with no letter to sit on
       "A user name may hold only letters, digits and underscores; this one holds U+0301.",
       "用户名只能包含字母、数字和下划线，不能包含 U+0301"},
      // Blank characters are named in words.
      {"ann lee", UsernameFault::kCharacter,
       "A user name may hold only letters, digits and underscores; this one holds a space.",
       "用户名只能包含字母、数字和下划线，不能包含 空格"},
      {"ann\u00A0lee", UsernameFault::kCharacter,
       "A user name may hold only letters, digits and underscores; this one holds a no-break "
       "space (U+00A0).",
       "用户名只能包含字母、数字和下划线，不能包含 不换行空格（U+00A0）"},
      {"ab", UsernameFault::kTooShort, "User names have 3 to 24 bytes of letters, digits or underscores.",
       "用户名须为 3 到 24 字节的字母、数字或下划线"},
      {"ab\xff", UsernameFault::kNotText,
       "User names have 3 to 24 bytes of letters, digits or underscores.",
       "用户名须为 3 到 24 字节的字母、数字或下划线"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findUsernameFault(c.name).fault, c.fault) << c.name;
    // The last argument is the key of the general sentence; the registration test expects the text
    // of that same key for "ab".
    EXPECT_EQ(usernameRefusal("en", c.name, "api.t072"), c.en) << c.name;
    EXPECT_EQ(usernameRefusal("zh-cn", c.name, "api.t072"), c.zh) << c.name;
  }
}

TEST(ValidEmail, OnePlainAddressWithADot) {
  // Only a bare address passes: a display name, angle brackets, a comment, a quoted local part or
  // a second address refuses it. The dot may stand on either side of the @, so
  // first.last@localhost passes and a@localhost does not.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"a@b.co", true},
      {" a@b.co ", true},
      {"first.last@localhost", true},
      {"a@localhost", false},
      {"Ann <a@b.co>", false},
      {"<a@b.co>", false},
      {"a@b.co (work)", false},
      {"\"a b\"@b.co", false},
      {"a..b@c.d", false},
      {".a@b.co", false},
      {"a@b.co.", false},
      {"a@@b.co", false},
      {"a@b.co, c@d.ef", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validEmail(c.text), c.ok) << c.text;
  // "@b.co.uk" has 8 characters, so 120 before it make 128, the longest address accepted, and 121
  // make 129.
  EXPECT_TRUE(validEmail(std::string(120, 'a') + "@b.co.uk"));
  EXPECT_FALSE(validEmail(std::string(121, 'a') + "@b.co.uk"));
}

TEST(OAuthLoginErrMessage, KnownCodesOnly) {
  InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
  // The request names no language, so the messages are expected in English, the language given to
  // InitI18n.
  http::Request req;
  // Blanks around the code are ignored.
  EXPECT_EQ(oauthLoginErrMessage(req, " oauth_state "), TLang("en", "login.oauth_err_state"));
  EXPECT_EQ(oauthLoginErrMessage(req, "oauth_denied"), TLang("en", "login.oauth_err_denied"));
  EXPECT_EQ(oauthLoginErrMessage(req, "oauth_failed"), TLang("en", "login.oauth_err_failed"));
  // An unknown code gives no text at all, so nothing from the query is repeated on the page.
  EXPECT_EQ(oauthLoginErrMessage(req, "other"), "");
  // Guards the comparisons above: if a missing text were answered with its own key, both sides
  // would be equal and prove nothing.
  EXPECT_NE(TLang("en", "login.oauth_err_state"), "login.oauth_err_state");
}

}  // namespace
}  // namespace nb
