// The site-pages editor: page texts per language, reset, custom pages, footer links and the
// privacy notices, posted by the page's script (JSON) or by a plain form (303 / re-render).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "site/pages/public_pages.h"
#include "site/pages/site_pages_custom.h"
#include "site/pages/site_pages_nav.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

namespace fs = std::filesystem;

// A request with this header is answered in JSON; without it the same post gets a redirect or the
// page again.
const HeaderList kScript = {{"X-Requested-With", "XMLHttpRequest"}};

// Runs each test in a temporary directory of its own, because the pages and footer links are kept
// under relative paths such as cache/site_pages_nav.json. The current directory belongs to the
// whole process, so these tests must not share a process with others running at the same time.
class SitePagesConsoleTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // mkdtemp writes the final name over the X characters, so it needs a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/nb-site-pages-console-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // Custom pages and footer links are also remembered in memory. They are dropped after the
    // change of directory, so that the next read looks into the new, empty one.
    forgetSitePagesCustomForTesting();
    forgetSitePagesNavForTesting();
  }
  void TearDown() override {
    forgetSitePagesCustomForTesting();
    forgetSitePagesNavForTesting();
    // Steps out before the delete, or the process would be left in a directory that no longer
    // exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    ConsoleTest::TearDown();
  }

  // Calls pageAdmin with a request built by hand. The form is taken by value because the session's
  // token is added to it; with_token = false leaves that out to test the refusal.
  http::Response post(http::Values form, const std::string& query = "",
                      const HeaderList& headers = {}, bool with_token = true) {
    if (with_token) form["_csrf"] = {admin_->CSRF};
    http::Request req = build("POST", "/admin/site-pages", form, cookieOf(admin_), query, headers);
    http::Response res;
    pageAdmin(*app_, req, res);
    return res;
  }
  // The last argument turns the parser's exceptions off, so a body that is not JSON gives a
  // discarded value.
  static Value json(const http::Response& res) { return Value::parse(res.body, nullptr, false); }
  static std::string location(const http::Response& res) { return res.headers.get("Location"); }
  // A file that cannot be opened gives an empty string and no failure.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path dir_;
  fs::path old_cwd_;
};

TEST_F(SitePagesConsoleTest, TheEditorShowsThePageAndTheFirstNotice) {
  // The unknown page falls back to terms. Both reset and saved are set, and only the notice for
  // saved may appear.
  http::Response res = page("/admin/site-pages", cookieOf(admin_),
                            "page=nowhere&reset=1&saved=1&content_lang=zh-cn");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "action=\"/admin/site-pages?page=terms&amp;content_lang=zh-cn\""));
  EXPECT_TRUE(has(res, en("site_pages.flash.saved")));
  EXPECT_FALSE(has(res, en("site_pages.flash.reset")));
  EXPECT_TRUE(has(res, "服务条款"));  // the stored row's title fills the form
  EXPECT_TRUE(has(res, "href=\"/terms?lang=zh-cn\""));

  // A language that is no installed pack, or a path, falls back to the request's language.
  http::Response odd = page("/admin/site-pages", cookieOf(admin_), "content_lang=..%2Fen");
  // The value decodes to ../en, which must not reach a file path; the editor uses en instead.
  EXPECT_TRUE(has(odd, "page=terms&amp;content_lang=en\""));
  const std::vector<std::string> seen = acts();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "view:site-pages"), seen.end());
}

TEST_F(SitePagesConsoleTest, SavingAndResettingAnOverlay) {
  http::Response saved =
      post({{"field_page_title", {" Rules "}}, {"field_page_body", {"<p>Be kind</p>"}}},
           "page=conduct&content_lang=en");
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(location(saved), "/admin/site-pages?page=conduct&content_lang=en&saved=1");
  // Reads through the public resolver and not the editor, so this is the text that visitors get,
  // with the title trimmed.
  PublicPageContent shown = ResolvePublicPageContent("en", "conduct");
  EXPECT_EQ(shown["page.title"], "Rules");
  EXPECT_EQ(shown["page.body"], "<p>Be kind</p>");
  EXPECT_TRUE(fs::exists("cache/public_pages/en/conduct.json"));

  // The query's page wins over the form's.
  http::Response reset =
      post({{"action", {"reset"}}, {"page", {"about"}}}, "page=conduct&content_lang=en", kScript);
  Value body = json(reset);
  EXPECT_EQ(body.value("success", false), true) << reset.body;
  EXPECT_EQ(body.value("message", ""), en("site_pages.flash.reset"));
  EXPECT_EQ(body.value("redirect", ""),
            "/admin/site-pages?page=conduct&content_lang=en#sd-sitepages-public");
  EXPECT_FALSE(fs::exists("cache/public_pages/en/conduct.json"));
  EXPECT_EQ(reset.body.back(), '\n');
}

TEST_F(SitePagesConsoleTest, RefusedSavesChangeNothing) {
  // One character over the limit of 120. The title is sent twice: the script gets JSON with
  // success false, the plain form gets the page again with status 200 and not a 303.
  const std::string long_title(121, 't');
  http::Response by_script = post({{"field_page_title", {long_title}}}, "page=about", kScript);
  Value body = json(by_script);
  // The fallback is true, the opposite of what is expected, so a reply without the field fails
  // too.
  EXPECT_EQ(body.value("success", true), false);
  EXPECT_EQ(body.value("message", ""), "page title exceeds 120 characters");
  EXPECT_FALSE(body.contains("redirect"));

  http::Response by_form = post({{"field_page_title", {long_title}}}, "page=about");
  EXPECT_EQ(by_form.status, 200);
  EXPECT_TRUE(has(by_form, "page title exceeds 120 characters"));

  http::Response no_token = post({{"field_page_title", {"T"}}}, "page=about", kScript, false);
  EXPECT_EQ(json(no_token).value("message", ""), en("api.t002"));
  http::Response bad_text = post({{"field_page_title", {"bad \xff"}}}, "page=about", kScript);
  EXPECT_EQ(json(bad_text).value("message", ""), en("site_pages.flash.error"));
  // Not even the directory may exist, which shows that none of the four refusals got as far as
  // writing.
  EXPECT_FALSE(fs::exists("cache/public_pages"));
}

TEST_F(SitePagesConsoleTest, CustomPagesAndFooterLinks) {
  // The stem is sent as " FAQ " and comes back as faq, trimmed and in lower case; the redirect and
  // the later lookups use that form.
  http::Response created = post(
      {{"action", {"create_custom"}}, {"custom_stem", {" FAQ "}}, {"custom_label", {"Questions"}}},
      "content_lang=en", kScript);
  Value body = json(created);
  ASSERT_EQ(body.value("success", false), true) << created.body;
  EXPECT_EQ(body.value("redirect", ""),
            "/admin/site-pages?page=faq&content_lang=en#sd-sitepages-public");
  EXPECT_TRUE(IsCustomPublicPageStem("faq"));
  http::Response tab = page("/admin/site-pages", cookieOf(admin_), "page=faq");
  EXPECT_TRUE(has(tab, ">Questions</a>"));

  http::Response again =
      post({{"action", {"create_custom"}}, {"custom_stem", {"faq"}}}, "", kScript);
  EXPECT_EQ(json(again).value("message", ""), "page stem already exists");

  // Footer links: a blank sort takes its position's default; a script address is refused,
  // also when it hides behind character references.
  http::Response nav = post({{"action", {"save_nav"}},
                             {"nav_enabled_terms", {"1"}},
                             {"nav_sort_terms", {""}},
                             {"nav_label_faq", {"Help"}},
                             {"nav_url_faq", {"https://help.example.com/"}},
                             {"nav_enabled_faq", {"1"}},
                             {"nav_sort_faq", {"5"}}});
  EXPECT_EQ(nav.status, 303);
  EXPECT_EQ(location(nav), "/admin/site-pages?page=terms&content_lang=en&nav_saved=1");
  std::vector<SitePageNavItem> items = LoadSitePagesNav();
  // Four built-in pages and faq. With a sort of 5, faq comes before terms, whose blank sort became
  // 10. Once faq is deleted, four items remain.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].Stem, "faq");
  EXPECT_EQ(items[0].URL, "https://help.example.com/");
  EXPECT_EQ(items[1].Stem, "terms");
  EXPECT_EQ(items[1].Sort, 10);
  EXPECT_FALSE(items[2].Enabled);  // privacy: its box was not ticked
  // Keeps the whole file, so the comparison after the loop shows that no refused address changed a
  // byte.
  const std::string file = read("cache/site_pages_nav.json");
  // Character references have to be resolved before the check: &#106; is the letter j, which makes
  // the last address a javascript: one, and &#x2e;&#x2e; is a pair of dots.
  for (const char* url : {"javascript:alert(1)", "/&#x2e;&#x2e;/admin", "/x&#34;onmouseover=1",
                          "/a\tb", "&#106;avascript:alert(1)"}) {
    http::Response refused =
        post({{"action", {"save_nav"}}, {"nav_url_about", {url}}}, "", kScript);
    EXPECT_EQ(json(refused).value("success", true), false) << url;
  }
  EXPECT_EQ(read("cache/site_pages_nav.json"), file);

  http::Response deleted =
      post({{"action", {"delete_custom"}}, {"page", {"faq"}}}, "page=faq&content_lang=en");
  EXPECT_EQ(deleted.status, 303);
  // The deleted page cannot be shown any more, so the redirect goes to terms although the query
  // named faq.
  EXPECT_EQ(location(deleted),
            "/admin/site-pages?page=terms&content_lang=en&custom_deleted=1#sd-sitepages-public");
  EXPECT_FALSE(IsCustomPublicPageStem("faq"));
  EXPECT_EQ(LoadSitePagesNav().size(), 4u);
}

// Writes the same compliance_ settings as the compliance action, but here the form uses their full
// names. A link text of 81 characters is refused as too long.
TEST_F(SitePagesConsoleTest, PrivacyNotices) {
  http::Response saved = post({{"action", {"save_compliance"}},
                               {"compliance_enabled", {"1"}},
                               {"compliance_gdpr_title", {"Your data"}}},
                              "", kScript);
  EXPECT_EQ(json(saved).value("message", ""), en("site_pages.flash.compliance_saved"));
  EXPECT_EQ(setting("compliance_enabled"), "1");
  EXPECT_EQ(setting("compliance_gdpr_title"), "Your data");
  http::Response too_long =
      post({{"action", {"save_compliance"}}, {"compliance_gdpr_link", {std::string(81, 'l')}}}, "",
           kScript);
  EXPECT_EQ(json(too_long).value("message", ""), "The content is too long");
}

}  // namespace
}  // namespace nb::console_test
