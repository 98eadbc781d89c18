// render: the keys it adds, the page language, and whole-page-or-500 answers.
#include <gtest/gtest.h>

#include "core/db/database.h"
#include "tests/src/core/render/render_fixture.h"

namespace nb {
namespace {

using render_test::TemplateFolder;

// Runs render() and the template loaders over small template files and checks the whole answer:
// status, headers and body. The fixture writes its folder when it is built, and SetUp then loads
// the language packs and parses the folder into the set app_ holds. renderPage sends one page
// through render() with a fresh request and response, and expectTemplateFailure checks the one
// shape a failed page takes. The loader tests stand apart from the fixture and use folders of
// their own or the templates in the source tree.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    render_test::useSiteLanguages();
    auto set = loadTemplateSet(folder_.dir());
    ASSERT_TRUE(set) << set.error().message();
    app_.TPL = *set;
  }

  // Templates are named by their full path, so folder_.name() puts the folder in front of the
  // short file name.
  http::Response renderPage(const std::string& file, Value data) {
    http::Request req;
    http::Response res;
    render(app_, req, res, folder_.name(file), std::move(data));
    return res;
  }

  static void expectTemplateFailure(const http::Response& res, const std::string& text) {
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.body, text + "\n");
  }

  // broken.html puts text out before dict('odd') fails for want of a second argument, so a
  // half-written page would show. The two icon files hold the same text, which leaves the folder
  // as the only difference between them.
  TemplateFolder folder_{{
      {"page.html",
       "<p>{{ T('page.not_found') }}|{{ Lang }}|{{ SQLQueryCount }}|"
       "{{ ShowSQLQueryCount }}|{{ AppDebug }}</p>"},
      {"broken.html", "<p>start of a long page</p>{{ dict('odd') }}<p>end</p>"},
      {"admin/icon.html", "{{ PageIcon | default('none') }}"},
      {"public/icon.html", "{{ PageIcon | default('none') }}"},
  }};
  App app_{std::make_shared<Config>()};
};

// The 404 is set before render() runs and has to come out unchanged, so a handler can choose the
// status first.
TEST_F(RenderTest, WritesThePageInItsLanguageAndKeepsTheStatus) {
  http::Request req;
  http::Response res;
  res.status = 404;
  render(app_, req, res, folder_.name("page.html"), {{"Lang", "zh-cn"}});
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body, "<p>页面不存在|zh-cn|0|false|false</p>");
}

// An empty Lang and data with no Lang at all both fall back to "en", the default that
// useSiteLanguages sets.
TEST_F(RenderTest, MissingLanguageIsTheSiteDefaultAndDebugShowsTheCounter) {
  app_.Cfg->App.SetDebug(true);
  BeginRequestSQLCount();
  http::Response res = renderPage("page.html", {{"Lang", ""}});
  EndRequestSQLCount();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<p>Page not found|en|0|true|true</p>");
  EXPECT_EQ(renderPage("page.html", Value()).body, "<p>Page not found|en|0|true|true</p>");
}

// The failure text follows the page's Lang, hence the second run in zh-cn.
TEST_F(RenderTest, AFailureMidPageAnswers500WithoutAnyOfThePage) {
  http::Response res = renderPage("broken.html", {{"Lang", "en"}});
  expectTemplateFailure(res, "The page could not be rendered");
  EXPECT_EQ(res.body.find("start"), std::string::npos);
  expectTemplateFailure(renderPage("broken.html", {{"Lang", "zh-cn"}}), "页面渲染失败");
}

TEST_F(RenderTest, UnknownTemplateOrNoTemplateSetAnswers500) {
  expectTemplateFailure(renderPage("absent.html", {{"Lang", "en"}}),
                        "The page could not be rendered");
  // An app without a template set must give the same plain 500 as an unknown name.
  app_.TPL.reset();
  expectTemplateFailure(renderPage("page.html", {{"Lang", "en"}}),
                        "The page could not be rendered");
}

// The key is trimmed before the lookup (" posts " gives bx-file), an unknown key gets bx-cog, and
// a PageIcon in the data wins over both. A blank or non-text key adds no PageIcon, so the template
// prints its own default, as it does outside admin/.
TEST_F(RenderTest, ConsolePagesGetTheIconOfTheirNavigationKey) {
  struct Case {
    const char* file;
    Value data;
    const char* icon;
  } cases[] = {
      {"admin/icon.html", {{"ANav", " posts "}}, "bx-file"},
      {"admin/icon.html", {{"ANav", "unknown"}}, "bx-cog"},
      {"admin/icon.html", {{"ANav", "posts"}, {"PageIcon", "bx-own"}}, "bx-own"},
      {"admin/icon.html", {{"ANav", "  "}}, "none"},
      {"admin/icon.html", {{"ANav", 3}}, "none"},
      {"public/icon.html", {{"ANav", "posts"}}, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderPage(c.file, c.data).body, c.icon) << c.data.dump();
  }
}

TEST(LoadTemplateSet, TakesOnlyLowerCaseHtmlFilesNamedByTheirPath) {
  TemplateFolder folder({{"sub/b.html", "B"}, {"c.HTML", "C"}, {"d.htm", "D"}, {"e.txt", "E"}});
  // Includes name templates by their full path, which starts with the folder.
  std::ofstream(folder.name("a.html")) << "A{% include \"" << folder.name("sub/b.html") << "\" %}";
  // The stream above is a temporary, closed at the end of its statement, so a.html is complete on
  // disk before the load reads it.
  auto set = loadTemplateSet(folder.dir());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_TRUE((*set)->has(folder.name("a.html")));
  EXPECT_TRUE((*set)->has(folder.name("sub/b.html")));
  EXPECT_FALSE((*set)->has(folder.name("c.HTML")));
  EXPECT_FALSE((*set)->has(folder.name("d.htm")));
  EXPECT_FALSE((*set)->has(folder.name("e.txt")));
  EXPECT_EQ(*(*set)->render(folder.name("a.html"), Value::object()), "AB");
}

TEST(LoadTemplateSet, ParseErrorsAndMissingIncludesFailTheLoad) {
  TemplateFolder unparsable({{"ok.html", "fine"}, {"bad.html", "{% if %}"}});
  auto bad = loadTemplateSet(unparsable.dir());
  ASSERT_FALSE(bad);
  // The message has to name the file that failed, since a folder is loaded as a whole.
  EXPECT_NE(bad.error().message().find("bad.html"), std::string::npos) << bad.error().message();
  TemplateFolder dangling(
      {{"a.html", "{% include \"template/default/nowhere.html\" %}"}, {"b.html", "B"}});
  // Both files parse; the include of a name that is not in the set is what fails the load.
  EXPECT_FALSE(loadTemplateSet(dangling.dir()));
}

TEST(LoadTemplates, TheShippedTemplatesLoadAsNamedFromTheWorkingFolder) {
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(NB_SOURCE_DIR);
  App app(std::make_shared<Config>());
  Error err = loadTemplates(app);
  // The working folder belongs to the whole process, so it is put back before the first ASSERT can
  // leave the test.
  std::filesystem::current_path(old_cwd);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(app.TPL);
  EXPECT_TRUE(app.TPL->has("template/default/public/404.html"));
  EXPECT_TRUE(app.TPL->has("template/default/public/error.html"));
  EXPECT_TRUE(app.TPL->has("template/default/layout/base.html"));

  render_test::useSiteLanguages();
  http::Request req;
  http::Response res;
  res.status = 503;
  render(app, req, res, "template/default/public/error.html",
         {{"Lang", "en"}, {"ErrorCode", "503"}, {"ErrorMessage", "Back <soon>"}});
  EXPECT_EQ(res.status, 503);
  EXPECT_NE(res.body.find("<h1 id=\"notice-heading\">Something went wrong</h1>"), std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("Back &lt;soon&gt;"), std::string::npos);
  EXPECT_NE(res.body.find(">503</p>"), std::string::npos);
}

}  // namespace
}  // namespace nb
