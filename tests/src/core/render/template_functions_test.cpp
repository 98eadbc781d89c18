// The functions templates call, run through the template engine as pages use them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <stdlib.h>
#include <time.h>

#include "core/render/script_texts.h"
#include "core/render/script_values.h"
#include "core/web/assets.h"
#include "core/web/slug.h"
#include "tests/src/core/render/render_fixture.h"

namespace nb {
namespace {

// Calls the template functions from inside small templates, then checks the encoders and text
// tables that pages hand to their scripts. run() parses one text into a set of its own and renders
// it with templateFunctions(), giving back either the output or the error; page() is the same for
// texts that must succeed. The tests of buildI18nJS need no engine: they compare the tables for
// each kind of page, and read the shipped templates to see that scriptPagesOf agrees with the
// scripts a page really loads.
class TemplateFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { render_test::useSiteLanguages(); }

  // A parse error and a render error both come back through the Result, so a caller expecting
  // failure can't tell them apart without reading the message.
  Result<std::string> run(const std::string& text, const Value& data = Value::object()) {
    tmpl::TemplateSet set;
    if (Error err = set.addString("t.html", text)) return err;
    tmpl::RenderContext ctx;
    ctx.funcs = &templateFunctions();
    return set.render("t.html", data, ctx);
  }
  // A failed render is recorded as a test failure and gives "", so the caller's comparison still
  // runs instead of reading an empty Result.
  std::string page(const std::string& text, const Value& data = Value::object()) {
    Result<std::string> out = run(text, data);
    EXPECT_TRUE(out) << text << ": " << out.error().message();
    return out ? *out : "";
  }
};

TEST_F(TemplateFunctionsTest, DictGathersPairsIntoOneValue) {
  EXPECT_EQ(page("{% set d = dict('name', 'Ann', 'n', 2) %}{{ d.name }}-{{ d.n }}"), "Ann-2");
  EXPECT_EQ(page("{{ dict() | length }}"), "0");
}

// Three arguments leave 'b' without a value, and the number 1 is refused as a key rather than
// turned into text. The messages are searched, not compared whole, so the engine may add its own
// words around them.
TEST_F(TemplateFunctionsTest, DictRefusesOddCountsAndNonTextKeys) {
  Result<std::string> odd = run("before {{ dict('a', 1, 'b') }}");
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().message().find("dict 参数须成对"), std::string::npos);
  Result<std::string> key = run("{{ dict(1, 2) }}");
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().message().find("dict 键须为字符串"), std::string::npos);
}

TEST_F(TemplateFunctionsTest, SmallValueFunctions) {
  struct Case {
    const char* text;
    std::string out;
  } cases[] = {
      {"{{ plus1(41) }}", "42"},
      {"{{ plus1('7') }}", "8"},
      {"{{ asInt('12') }}|{{ asInt('x') }}", "12|0"},
      {"{{ urlquery('a b&c/é~') }}", "a+b%26c%2F%C3%A9~"},
      {"{{ maskEmail('alice@example.com') }}", "a****@example.com"},
      {"{{ maskText('alice') }}|{{ maskUsername('bob') }}", "al***e|b***b"},
      {"{{ userAvatar('/attach/a.png') }}|{{ userAvatar('http://x/a.png') }}",
       "/attach/a.png|" + std::string(kDefaultAvatarURL)},
      {"{{ boardURL('news') }}", BoardPath("news")},
      {"{{ categoryURL('tech') }}", CategoryPath("tech")},
      {"{{ profileURL('ann') }}", ProfilePath("ann")},
      {"{{ topicURL(5, 'hello-world') }}", TopicPath(5, "hello-world")},
      {"{{ T('page.not_found') }}", "Page not found"},
      {"{{ asset('/static/none-such.css') }}", "/static/none-such.css?v=" + AppVersion()},
      {"{{ safe('<b>x</b>') }}", "<b>x</b>"},
      {"{{ '<b>x</b>' }}", "&lt;b&gt;x&lt;/b&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(page(c.text), c.out) << c.text;
}

TEST_F(TemplateFunctionsTest, PrivacyIsTrustedMarkupOfEscapedText) {
  std::string html = page("{{ privacy('email', who) }}", {{"who", "<a@b.co>"}});
  EXPECT_NE(html.find("<span class=\"nc-privacy nc-privacy--email\""), std::string::npos) << html;
  EXPECT_EQ(html.find("<a@b.co>"), std::string::npos) << html;
}

TEST_F(TemplateFunctionsTest, ScriptValuesCannotCloseTheScript) {
  Value data = {{"v", {{"b", "</script><x>"}, {"a", "&"}}}, {"n", 12}};
  std::string out = page("<script>var v = {{ json(v) }}, n = {{ jsString(n) }};</script>", data);
  EXPECT_EQ(out,
            "<script>var v = {\"a\":\"\\u0026\",\"b\":\"\\u003c/script\\u003e\\u003cx\\u003e\"}, "
            "n = \"12\";</script>");
}

TEST_F(TemplateFunctionsTest, FunctionsCalledWithTheWrongArgumentCountFail) {
  EXPECT_FALSE(run("{{ topicURL(1) }}"));
  EXPECT_FALSE(run("{{ plus1() }}"));
}

TEST_F(TemplateFunctionsTest, FmtUnixWritesLocalMinutes) {
  const char* old_tz = getenv("TZ");
  // Copied before setenv runs, because the pointer from getenv may no longer hold the old text
  // after the variable changes.
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  // 1700000000 is 22:13:20 UTC and the seconds are dropped. Zero, a negative number and text that
  // is no number each print nothing, which leaves the three bare bars at the end.
  EXPECT_EQ(page("{{ fmtUnix(1700000000) }}|{{ fmtUnix('1700000000') }}|{{ fmtUnix(0) }}|"
                 "{{ fmtUnix(-5) }}|{{ fmtUnix('x') }}"),
            "2023-11-14 22:13|2023-11-14 22:13|||");
  // POSIX zone rules count the offset westward, so XST-5:30 is five and a half hours ahead of UTC:
  // 22:13 becomes 03:43 on the next day.
  setenv("TZ", "XST-5:30", 1);
  tzset();
  EXPECT_EQ(page("{{ fmtUnix(1700000000) }}"), "2023-11-15 03:43");
  EXPECT_EQ(page("{{ isoTime(1700000000) }}|{{ isoTime(0) }}"), "2023-11-15T03:43:20+05:30|");
  // The checks since the zone changed are all EXPECTs, so a mismatch still gets here and later
  // tests keep their zone.
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ScriptValues, EncodersAndConsoleIcons) {
  EXPECT_EQ(mustJSON(Value{{"z", 1}, {"a", "\u2028"}}), "{\"a\":\"\\u2028\",\"z\":1}");
  // Trusted markup is encoded like any other text; the mark only matters to HTML output.
  EXPECT_EQ(mustJSON(tmpl::trustedHTML("<b>")), "\"\\u003cb\\u003e\"");
  EXPECT_EQ(jsStringLiteral(Value()), "\"\"");
  EXPECT_EQ(jsStringLiteral(12), "\"12\"");
  EXPECT_EQ(jsStringLiteral(true), "\"true\"");
  EXPECT_EQ(jsStringLiteral("a\"</script>"), "\"a\\\"\\u003c/script\\u003e\"");
  EXPECT_EQ(adminNavIcon(" dash "), "bx-home-alt");
  EXPECT_EQ(adminNavIcon("stats"), "bx-bar-chart-alt-2");
  EXPECT_EQ(adminNavIcon("nav"), "bx-menu-alt-left");
  // Keys are trimmed but matched by case, so "Dash" counts as unknown and gets the fallback icon.
  EXPECT_EQ(adminNavIcon("Dash"), "bx-cog");
}

// Scripts look up two captcha texts without the js. prefix, so the table repeats them under the
// short names with the same wording. Apart from those, a key must start with js. or
// admin_users.ban_, which keeps server texts such as err.template out of the page.
TEST(BuildI18nJS, CopiesScriptKeysAndTheTwoCaptchaAliases) {
  render_test::useSiteLanguages();
  Value table = buildI18nJS("en");
  ASSERT_TRUE(table.contains("js.captcha_required"));
  EXPECT_EQ(table["captcha_required"], table["js.captcha_required"]);
  EXPECT_EQ(table["captcha_load_fail"], table["js.captcha_load_fail"]);
  for (const auto& [key, text] : table.items()) {
    EXPECT_TRUE(key.starts_with("js.") || key.starts_with("admin_users.ban_") ||
                key == "captcha_required" || key == "captcha_load_fail")
        << key;
  }
  EXPECT_FALSE(table.contains("err.template"));
  EXPECT_NE(buildI18nJS("zh-cn")["captcha_required"], table["captcha_required"]);
}

// List pages carry the texts of the scripts every page runs and the answers they show; the pages
// that write add the wording of the answers to writing; the console carries its own texts and
// every answer, not the public scripts' texts.
TEST(BuildI18nJS, EachKindOfPageGetsItsOwnScriptsTexts) {
  render_test::useSiteLanguages();
  const Value list = buildI18nJS("en", ScriptPages::kPublic);
  const Value writing = buildI18nJS("en", ScriptPages::kWriting);
  const Value console = buildI18nJS("en", ScriptPages::kConsole);
  const struct {
    const char* key;
    bool on_list, on_writing, on_console;
  } cases[] = {
      {"js.register_done", true, true, false},               // the sign-up form's
      {"js.said.已处理 %d 篇", true, true, true},            // the feed batch's answer
      {"js.said.密码至少 %d 位", false, true, true},         // the password rules
      {"js.said.文件为空", false, true, true},               // uploads
      {"js.said.发布成功", false, true, true},               // the editor's
      {"js.ota_state_idle", false, false, true},             // the upgrade screen's
      {"js.admin_choose_reports", false, false, true},       // the reports screen's
      {"js.said.已驳回 %d 条", false, false, true},          // the report batch's answer
      {"js.said.升级包产品型号不匹配", false, false, true},  // the upgrade's answer
  };
  // Each flag is compared both ways: a text that turns up on a page which shouldn't carry it fails
  // just like a missing one.
  for (const auto& c : cases) {
    EXPECT_EQ(list.contains(c.key), c.on_list) << c.key;
    EXPECT_EQ(writing.contains(c.key), c.on_writing) << c.key;
    EXPECT_EQ(console.contains(c.key), c.on_console) << c.key;
  }
  for (const auto& [key, text] : writing.items()) {
    EXPECT_FALSE(key.starts_with("js.ota_") || key.starts_with("js.purge_")) << key;
  }
}

// A template's text with every template it includes, however deep.
std::string withIncludes(const std::string& name, int depth = 0) {
  std::ifstream in(std::filesystem::path(NB_SOURCE_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // Text at depth 9 is added without following its includes, so templates that include each other
  // can't recurse forever.
  if (depth > 8) return all;
  static const std::regex include(R"re(\{%-?\s*include\s+"([^"]+)")re");
  // The iterator points into the string it searches, and all grows inside the loop, which may move
  // its characters; hence the separate copy.
  const std::string own = all;
  for (std::sregex_iterator it(own.begin(), own.end(), include), end; it != end; ++it) {
    all += withIncludes((*it)[1].str(), depth + 1);
  }
  return all;
}

// Every page that loads a script which writes carries the answers to writing, and only those
// pages do: the home page's table stays small and holds no upload or editor wording.
TEST(BuildI18nJS, PagesCarryTheAnswersOfTheScriptsTheyLoad) {
  render_test::useSiteLanguages();
  static const std::regex writing_script(
      R"re(/static/js/(thread|editor|attach_upload|member|auth)\.js)re");
  for (const char* folder : {"public", "user"}) {
    const auto dir = std::filesystem::path(NB_SOURCE_DIR) / "template/default" / folder;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string file = entry.path().filename().string();
      const std::string name = std::string("template/default/") + folder + "/" + file;
      const std::string text = withIncludes(name);
      // Pieces such as the member centre's layout_start.html are not pages.
      if (file.starts_with("layout_") || text.find("layout/base.html") == std::string::npos) {
        continue;
      }
      // The search covers the included text too, so a script loaded by a shared piece counts for
      // each page that includes it.
      const bool writes = std::regex_search(text, writing_script);
      EXPECT_EQ(scriptPagesOf(name), writes ? ScriptPages::kWriting : ScriptPages::kPublic) << name;
    }
  }
  for (const char* lang : {"en", "zh-cn"}) {
    const std::string home =
        toSafeJSON(buildI18nJS(lang, scriptPagesOf("template/default/public/feed.html")));
    const std::string thread =
        toSafeJSON(buildI18nJS(lang, scriptPagesOf("template/default/public/thread.html")));
    // Sizes are bytes of the encoded table, the weight it adds to a page. Both languages are
    // measured because the same keys carry texts of different length.
    EXPECT_LT(home.size(), 6000u) << lang;
    EXPECT_GT(thread.size(), home.size() + 5000) << lang;
    std::cout << lang << ": home " << home.size() << " bytes, thread " << thread.size() << "\n";
    EXPECT_EQ(home.find("js.said.文件为空"), std::string::npos) << lang;
    EXPECT_EQ(home.find("js.said.帖子最多插入 %d 张图片"), std::string::npos) << lang;
    EXPECT_NE(thread.find("js.said.评论最多插入 %d 张图片"), std::string::npos) << lang;
    EXPECT_NE(thread.find("js.said.文件为空"), std::string::npos) << lang;
  }
}

}  // namespace
}  // namespace nb
