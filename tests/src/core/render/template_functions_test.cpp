// The functions templates call, run through the template engine as pages use them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "core/render/script_texts.h"
#include "core/render/script_values.h"
#include "core/web/assets.h"
#include "core/web/slug.h"
#include "tests/src/core/render/render_fixture.h"

namespace nb {
namespace {

class TemplateFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { render_test::useSiteLanguages(); }

  Result<std::string> run(const std::string& text, const Value& data = Value::object()) {
    tmpl::TemplateSet set;
    if (Error err = set.addString("t.html", text)) return err;
    tmpl::RenderContext ctx;
    ctx.funcs = &templateFunctions();
    return set.render("t.html", data, ctx);
  }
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
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(page("{{ fmtUnix(1700000000) }}|{{ fmtUnix('1700000000') }}|{{ fmtUnix(0) }}|"
                 "{{ fmtUnix(-5) }}|{{ fmtUnix('x') }}"),
            "2023-11-14 22:13|2023-11-14 22:13|||");
  setenv("TZ", "XST-5:30", 1);
  tzset();
  EXPECT_EQ(page("{{ fmtUnix(1700000000) }}"), "2023-11-15 03:43");
  EXPECT_EQ(page("{{ isoTime(1700000000) }}|{{ isoTime(0) }}"), "2023-11-15T03:43:20+05:30|");
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ScriptValues, EncodersAndConsoleIcons) {
  EXPECT_EQ(mustJSON(Value{{"z", 1}, {"a", "\u2028"}}), "{\"a\":\"\\u2028\",\"z\":1}");
  EXPECT_EQ(mustJSON(tmpl::trustedHTML("<b>")), "\"\\u003cb\\u003e\"");
  EXPECT_EQ(jsStringLiteral(Value()), "\"\"");
  EXPECT_EQ(jsStringLiteral(12), "\"12\"");
  EXPECT_EQ(jsStringLiteral(true), "\"true\"");
  EXPECT_EQ(jsStringLiteral("a\"</script>"), "\"a\\\"\\u003c/script\\u003e\"");
  EXPECT_EQ(adminNavIcon(" dash "), "bx-home-alt");
  EXPECT_EQ(adminNavIcon("stats"), "bx-bar-chart-alt-2");
  EXPECT_EQ(adminNavIcon("nav"), "bx-menu-alt-left");
  EXPECT_EQ(adminNavIcon("Dash"), "bx-cog");
}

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

// Public pages carry the public scripts' texts and the answers both kinds of page show; the
// console carries its own texts and every answer, not the public scripts' texts.
TEST(BuildI18nJS, EachKindOfPageGetsItsOwnScriptsTexts) {
  render_test::useSiteLanguages();
  const Value site = buildI18nJS("en", ScriptPages::kPublic);
  const Value console = buildI18nJS("en", ScriptPages::kConsole);
  const struct {
    const char* key;
    bool on_site, on_console;
  } cases[] = {
      {"js.register_done", true, false},              // the sign-up form's
      {"js.said.密码至少 %d 位", true, true},          // the password rules, shown by both
      {"js.said.文件为空", true, true},                // uploads, shown by both
      {"js.ota_state_idle", false, true},             // the upgrade screen's
      {"js.admin_choose_reports", false, true},       // the reports screen's
      {"js.said.已驳回 %d 条", false, true},           // the report batch's answer
      {"js.said.升级包产品型号不匹配", false, true},  // the upgrade's answer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site.contains(c.key), c.on_site) << c.key;
    EXPECT_EQ(console.contains(c.key), c.on_console) << c.key;
  }
  for (const auto& [key, text] : site.items()) {
    EXPECT_FALSE(key.starts_with("js.ota_") || key.starts_with("js.purge_")) << key;
  }
}

}  // namespace
}  // namespace nb
