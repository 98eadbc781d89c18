/*
 * Checks how language codes are normalized, how texts are looked up with their fallbacks, and how
 * a request's language is chosen. A global environment writes small packs to a temporary folder,
 * makes it the working directory and initializes the shared store with zh-cn as default. Some
 * tests build their own I18n over those files to try another default, while others use the shared
 * store. Packs added by a test and the process-wide switch setting are put back at its end,
 * because later tests count on exactly two packs and on switching being off.
 */
#include "core/i18n/i18n.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "core/i18n/plural.h"
#include "core/i18n/server_text.h"

namespace fs = std::filesystem;
using namespace nb;

namespace {

// Every test runs in one working folder with the packs en (gb.svg, us.svg) and zh-cn (cn.svg);
// the process-wide store is made there on first use.
class I18nEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("nb-i18n-" + std::to_string(::getpid()));
    fs::create_directories(dir / "language/en/public");
    fs::create_directories(dir / "language/zh-cn");
    fs::create_directories(dir / "language/.hidden");
    // "empty" has a blank value here and a real one in zh-cn, and "only.zh" is missing here, so
    // the fallback tests can tell a blank text from an absent one. Only this pack has a separate
    // form for one file.
    write("language/en/common.json", R"({"lang.pack.label":"English","hello":"Hello","empty":"",)"
                                     R"("files.n":"%d files","files.n.one":"%d file"})");
    write("language/en/public/board.json", R"({"board.title":"Board"})");
    write("language/en/server_messages.json",
          R"({"js.said.密码至少 %d 位":"A password needs at least %d characters",)"
          R"("js.said.无法解析主机":"Could not resolve the host","js.said.跳过 %d 篇":"%d skipped",)"
          R"("js.said.运营加权":"Operator boost"})");
    write("language/en/admin_answers.json",
          R"({"js.said.已重算":"Recomputed","js.said.已彻底删除 %d 篇":"%d posts deleted for good.",)"
          R"("js.said.已彻底删除 %d 篇.one":"%d post deleted for good."})");
    // An installer bundle, written so that a test can show that its keys do not get into the
    // loaded pack.
    write("language/en/install.json", R"({"install.only":"x"})");
    write("language/en/gb.svg", "<svg/>");
    write("language/en/us.svg", "<svg/>");
    write("language/zh-cn/common.json",
          R"({"hello":"你好","only.zh":"仅中文","empty":"空","files.n":"%d 个文件"})");
    write("language/zh-cn/cn.svg", "<svg/>");
    write("language/.hidden/common.json", R"({"x":"y"})");
    // The pack root is given as a relative path, here and in the tests, so the working directory
    // must be changed before the store is initialized.
    fs::current_path(dir);
    InitI18n("./language", "zh-cn");
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream closes when the statement ends, so the file can be read as soon as this
  // returns. The parent folder must already exist.
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir / rel) << text; }
  fs::path dir;
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so nothing here may delete it.
const auto* env = ::testing::AddGlobalTestEnvironment(new I18nEnv);

http::Request request(const std::string& path, const std::string& query = "",
                      const std::string& cookie = "") {
  http::Request req;
  req.method = "GET";
  req.path = path;
  req.raw_query = query;
  if (!cookie.empty()) req.headers.add("Cookie", cookie);
  return req;
}

// Codes are trimmed, lowercased and written with a hyphen. "zh-Hans" and "cn" become zh-cn, and
// regional English becomes plain en, but zh-TW keeps its region and becomes zh-tw. An empty code
// gives zh-cn.
TEST(Lang, Normalize) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"  ZH_cn ", "zh-cn"}, {"zh-Hans", "zh-cn"}, {"cn", "zh-cn"},  {"en-GB", "en"},
               {"EN_us", "en"},       {"ja", "ja"},         {"", "zh-cn"},    {"zh-TW", "zh-tw"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeLang(c.in), c.out) << c.in;
}

// The region is uppercased only in a code of exactly two parts; "a-b-c" comes back unchanged.
TEST(Lang, HTMLLangAttr) {
  EXPECT_EQ(HTMLLangAttr("zh-cn"), "zh-CN");
  EXPECT_EQ(HTMLLangAttr("pt-br"), "pt-BR");
  EXPECT_EQ(HTMLLangAttr("en"), "en");
  EXPECT_EQ(HTMLLangAttr("a-b-c"), "a-b-c");
}

TEST(Translate, FallbackChainWithDefaultEnglish) {
  I18n store("./language", "en");
  ASSERT_FALSE(store.LoadLanguage("en"));
  ASSERT_FALSE(store.LoadLanguage("zh-cn"));
  // With English as default, zh-cn still serves as a last resort after it. A key that no pack
  // holds comes back as itself, so a missing text shows up as its key and not as a blank.
  EXPECT_EQ(store.Translate("fr", "only.zh"), "仅中文");  // no pack: default, then zh-cn
  EXPECT_EQ(store.Translate("fr", "no.such.key"), "no.such.key");
  EXPECT_EQ(store.Translate("en", "empty"), "空");        // an empty value counts as missing
  EXPECT_EQ(store.Translate("en", "board.title"), "Board");  // public/ overlays merge in
  EXPECT_EQ(store.Translate("en", "install.only"), "install.only");  // installer bundles stay out
}

TEST(Translate, DefaultChineseStopsAtDefault) {
  I18n store("./language", "zh-cn");
  ASSERT_FALSE(store.LoadLanguage("zh-cn"));
  ASSERT_FALSE(store.LoadLanguage("en"));
  // The key is missing from the pack asked for, and the default supplies it.
  EXPECT_EQ(store.Translate("en", "only.zh"), "仅中文");
  EXPECT_EQ(store.Translate("en", "hello"), "Hello");
}

// The pack's form for one is used for exactly one; a pack without it uses its only form.
TEST(Translate, CountedTextsTakeThePacksFormForOne) {
  // TLangCount takes no store and reads the shared one, so the English pack has to be loaded there
  // first.
  ASSERT_FALSE(GetI18n().LoadLanguage("en"));
  // The choice looks at the count being exactly 1: 0 and -1 both take "files.n". The Chinese pack
  // has no "files.n.one", so 1 uses the general form and gives "1 个文件".
  const std::tuple<const char*, int64_t, const char*> cases[] = {
      {"en", 1, "1 file"},       {"en", 0, "0 files"},      {"en", 2, "2 files"},
      {"en", -1, "-1 files"},    {"zh-cn", 1, "1 个文件"},  {"zh-cn", 3, "3 个文件"},
  };
  for (const auto& [lang, count, text] : cases) {
    EXPECT_EQ(TLangCount(lang, "files.n", count), text) << lang << " " << count;
  }
  EXPECT_EQ(TLangCount("en", "no.such.key", 1), "no.such.key");
}

TEST(Translate, DuplicateKeysKeepTheFirstFileInWalkOrder) {
  fs::create_directories("language/dup");
  std::ofstream("language/dup/a.json") << R"({"k":"from a"})";
  std::ofstream("language/dup/common.json") << R"({"k":"from common"})";
  I18n store("./language", "dup");
  ASSERT_FALSE(store.LoadLanguage("dup"));
  // a.json is read before common.json, so its value stays. The name common.json earns no
  // precedence.
  EXPECT_EQ(store.Translate("dup", "k"), "from a");
  // The folder must go again, since the listing test expects exactly en and zh-cn under the root.
  fs::remove_all("language/dup");
}

// The server's own rendering of its fixed texts follows the page scripts' lookup.
TEST(Translate, ServerTextsAreWordedLikeThePageScriptsWordThem) {
  ASSERT_FALSE(GetI18n().LoadLanguage("en"));
  // A number is lifted out and looked up as %d: "密码至少 6 位" is found under "密码至少 %d 位" and the 6 is
  // put back. Text joined by colons or a full-width comma is worded piece by piece, so only the
  // host error in the "Connection failed" line changes. In English the full-width marks become ":
  // " and ", ", but a text with no known piece keeps its own punctuation. Counts pick the form, so
  // 1 uses the ".one" entry and 11 the general one.
  const struct {
    std::string text, en;
  } cases[] = {
      {"已重算", "Recomputed"},
      {"密码至少 6 位", "A password needs at least 6 characters"},
      {"Connection failed: Endpoint: 无法解析主机: nowhere.invalid",
       "Connection failed: Endpoint: Could not resolve the host: nowhere.invalid"},
      {"运营加权：spring push", "Operator boost: spring push"},
      {"Featured 2 post(s)，跳过 1 篇", "Featured 2 post(s), 1 skipped"},
      {"已彻底删除 1 篇", "1 post deleted for good."},
      {"已彻底删除 11 篇", "11 posts deleted for good."},
      {"未知的文字", "未知的文字"},
      {"未知：也未知", "未知：也未知"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wordedServerText("en", c.text), c.en) << c.text;
    // For zh-cn the source text is already the wording, so it must come back unchanged.
    EXPECT_EQ(wordedServerText("zh-cn", c.text), c.text) << c.text;
  }
}

TEST(Translate, BrokenPackFailsWholeAndCodesOutsideTheRootNameNoPack) {
  fs::create_directories("language/bad");
  // The value is a number where a text is required, and that one entry is enough to make the whole
  // pack fail.
  std::ofstream("language/bad/common.json") << R"({"k": 1})";
  I18n store("./language", "zh-cn");
  EXPECT_TRUE(store.LoadLanguage("bad"));  // falls back to the default, which is missing here
  fs::remove_all("language/bad");
  // Codes that step out of the root or name a hidden folder are refused even where the folder
  // exists: "../language/en" would lead back to a real pack. Surrounding spaces are trimmed first,
  // so " en " is accepted.
  EXPECT_FALSE(LanguagePackExists("./language", "../language/en"));
  EXPECT_FALSE(LanguagePackExists("./language", "en/.."));
  EXPECT_FALSE(LanguagePackExists("./language", ".hidden"));
  EXPECT_TRUE(LanguagePackExists("./language", " en "));
}

TEST(Packs, ListingNamesAndFlags) {
  // The hidden folder holds a common.json too and is still left out.
  EXPECT_EQ(ListLanguagePacks("./language"), (std::vector<std::string>{"en", "zh-cn"}));
  EXPECT_EQ(LangPackFlagIconURL("zh-cn"), "/language/zh-cn/cn.svg");
  // The English pack has two images, gb.svg and us.svg, and the first by name is used.
  EXPECT_EQ(LangPackFlagIconURL("en"), "/language/en/gb.svg");
  // English takes its name from "lang.pack.label". The Chinese pack has no such key, so its name
  // does not come from the pack's files.
  EXPECT_EQ(LanguagePackNativeName("en"), "English");
  EXPECT_EQ(LanguagePackNativeName("zh-cn"), "简体中文");
}

TEST(Requests, QueryCookieAndSwitchRules) {
  SetLanguageSwitchAllowed(false);
  // With switching off, a language cookie is ignored. A lang query still decides the page it is
  // sent with, but is not remembered in a cookie.
  EXPECT_EQ(ResolveLanguage(request("/", "", "nb_lang=en")), "zh-cn");  // switching off
  EXPECT_EQ(ResolveLanguage(request("/", "lang=en", "")), "en");        // query always counts
  http::Response res;
  ApplyLangQueryCookie(res, request("/", "lang=en"));
  EXPECT_FALSE(res.headers.has("Set-Cookie"));

  SetLanguageSwitchAllowed(true);
  http::Response admin_res;
  // The path decides which cookie is written: a console page stores nb_admin_lang, and that cookie
  // has no say on member pages such as /board/x.
  ApplyLangQueryCookie(admin_res, request("/admin/users", "lang=en"));
  EXPECT_NE(admin_res.headers.get("Set-Cookie").find("nb_admin_lang=en"), std::string::npos);
  EXPECT_EQ(ResolveLanguage(request("/admin/users", "", "nb_admin_lang=en")), "en");
  EXPECT_EQ(ResolveLanguage(request("/board/x", "", "nb_admin_lang=en")), "zh-cn");
  EXPECT_EQ(ResolveLanguage(request("/", "lang=fr", "nb_lang=en")), "en");  // unknown code ignored
  // The switch belongs to the whole process, so it is turned off again for the tests that follow.
  SetLanguageSwitchAllowed(false);
}

// The console's API and uploads answer in the console's language; a member's API calls keep the
// member's, whatever console cookie the browser also holds.
TEST(Requests, TheRouteDecidesWhichCookieSpeaks) {
  SetLanguageSwitchAllowed(true);
  // Both cookies are present and disagree, so the answer shows which of the two the route listens
  // to.
  const std::string both = "nb_lang=zh-cn; nb_admin_lang=en";
  for (const char* console : {"/admin", "/admin/settings", "/api/v1/admin/announce",
                              "/api/v1/admin/storage/test", "/api/v1/admin/logo-upload",
                              "/api/admin/favicon"}) {
    EXPECT_EQ(ResolveLanguage(request(console, "", both)), "en") << console;
  }
  // "/api/v1/administer" begins with the same letters as the console's API but is another path
  // segment, so it must count as a member route.
  for (const char* member : {"/", "/api/v1/post", "/api/v1/attach/upload", "/api/v1/mod/post",
                             "/api/v1/administer", "/u/reports"}) {
    EXPECT_EQ(ResolveLanguage(request(member, "", both)), "zh-cn") << member;
  }
  http::Response res;
  ApplyLangQueryCookie(res, request("/api/v1/admin/settings", "lang=en"));
  EXPECT_NE(res.headers.get("Set-Cookie").find("nb_admin_lang=en"), std::string::npos);
  SetLanguageSwitchAllowed(false);
}

TEST(Requests, AcceptLanguageGivesTheBestWeightedKnownPack) {
  // Stands in for the installed packs, so header parsing is tested apart from the files on disk.
  const auto known = [](const std::string& code) { return code == "en" || code == "zh-cn"; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-CN,zh;q=0.9,en;q=0.8", "zh-cn"},
      {"en-US,en;q=0.9", "en"},
      {"en-AU", "en"},                       // by its primary subtag
      {"zh", "zh-cn"},
      {"fr-FR, de;q=0.9, en;q=0.5", "en"},   // the first known one, whatever its weight
      {"en;q=0.3, zh-CN;q=0.7", "zh-cn"},    // by weight, not by order
      {"zh-CN;q=0.5, en;q=0.5", "zh-cn"},    // equal weights: the first
      {"en;q=0, fr", ""},                    // refused and unknown
      {"*", ""},
      {"", ""},
      {" , ;q=1, en;q=abc, zh-CN;q=2", ""},  // nonsense weights count as refusals
  };
  for (const auto& [header, code] : cases) EXPECT_EQ(AcceptedLanguage(header, known), code) << header;
  // The one known language comes after a thousand unknown entries and is not reached, so a very
  // long header cannot cost unbounded work.
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "fr;q=0.9, ";
  EXPECT_EQ(AcceptedLanguage(flood + "en", known), "") << "read a bounded number of entries";
}

// The busy answer's language: the reader's own choice first, then the browser's, from the packs
// in memory alone.
TEST(Requests, TheBusyLanguageTakesTheChoiceThenTheBrowserFromLoadedPacks) {
  // ResolveLoadedLanguage looks only at packs already in memory. Without this call, "en" could be
  // passed over simply for not having been loaded yet.
  LoadAllLanguagePacks();
  auto busy = [](const std::string& query, const std::string& cookie, const std::string& accept) {
    http::Request req = request("/latest", query, cookie);
    if (!accept.empty()) req.headers.add("Accept-Language", accept);
    return ResolveLoadedLanguage(req);
  };
  SetLanguageSwitchAllowed(false);
  EXPECT_EQ(busy("", "", ""), "zh-cn");  // the site's default
  EXPECT_EQ(busy("", "", "en-US,en;q=0.9"), "en");
  EXPECT_EQ(busy("", "", "fr"), "zh-cn");
  EXPECT_EQ(busy("lang=zh-cn", "", "en"), "zh-cn");  // the query, as on every page
  // The cookie asks for zh-cn, yet the browser's English wins because cookies do not count while
  // switching is off. The same request gives zh-cn once it is on.
  EXPECT_EQ(busy("", "nb_lang=zh-cn", "en"), "en");  // no switching: the cookie is not the site's
  SetLanguageSwitchAllowed(true);
  EXPECT_EQ(busy("", "nb_lang=zh-cn", "en"), "zh-cn");
  // A cookie naming a pack that is not loaded is skipped, and the choice moves on to the browser's
  // header instead of straight to the default.
  EXPECT_EQ(busy("", "nb_lang=fr", "en"), "en");
  SetLanguageSwitchAllowed(false);
}

TEST(Requests, SwitchURLDropsTransientKeys) {
  auto req = request("/board/x", "page=2&ok=1&lang=zh-cn");
  // "ok" and the old "lang" are dropped and "page" is kept, so switching language stays on page 2
  // without repeating a one-time notice. Without a request the link leads to the front page.
  EXPECT_EQ(buildLangSwitchURL(&req, "en"), "/board/x?lang=en&page=2");
  EXPECT_EQ(buildLangSwitchURL(nullptr, "en"), "/?lang=en");
}

TEST(Requests, SwitcherNeedsTwoPacksAndSwitching) {
  auto req = request("/");
  Value data = {{"Lang", "en"}};
  SetLanguageSwitchAllowed(false);
  // The flag is written even when the switcher stays hidden. The second call reuses the same data
  // and must replace that false with true.
  AttachLangSwitcher(&req, data);
  EXPECT_EQ(data["LangSwitcherShow"], false);
  SetLanguageSwitchAllowed(true);
  AttachLangSwitcher(&req, data);
  EXPECT_EQ(data["LangSwitcherShow"], true);
  EXPECT_EQ(data["LangSwitcherCurrent"], "en");
  EXPECT_EQ(data["LangSwitcherOptions"].size(), 2u);
  SetLanguageSwitchAllowed(false);
}

}  // namespace
