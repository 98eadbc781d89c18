// An operator edits the navigation bar and the theme colours in the console of the real
// executable, and a visitor's next page shows both.
#include <gtest/gtest.h>

#include <string>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every test here begins with the server already running. A failed base set-up returns from SetUp
// at once, so start() never runs on a half-prepared site.
class AppearanceJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

// The <nav class="site-nav"> block of a public page.
std::string siteNav(const std::string& html) {
  // The closing tag is searched for from the opening one, so an earlier </nav> cannot cut the
  // block short. A page without the block gives an empty string.
  const size_t start = html.find("<nav class=\"site-nav\"");
  if (start == std::string::npos) return "";
  return html.substr(start, html.find("</nav>", start) - start);
}

TEST_F(AppearanceJourney, ANavEntryAndANewAccentReachTheHomePage) {
  Browser op(port_);
  ASSERT_FALSE(openConsole(op).empty());

  Browser visitor(port_);
  // Because this visit comes before the edit, the later page passes only if creating an entry also
  // replaces the navigation already cached.
  HttpResult before = visitor.get("/");  // fills the navigation cache
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(siteNav(before.body).find("Harbour guide"), std::string::npos);

  HttpResult editor = op.get("/admin/nav");
  ASSERT_EQ(editor.status, 200);
  // The token of this one editor page goes with all three console posts below, the appearance
  // form's included.
  const std::string token = pageToken(editor.body);
  ASSERT_FALSE(token.empty());
  Value made = parsed(op.postForm("/api/v1/admin/nav", {{"_csrf", token},
                                                        {"op", "create"},
                                                        {"title", "Harbour guide"},
                                                        {"url", "/tag/harbour"},
                                                        {"sort_order", "5"}}));
  ASSERT_EQ(made.value("success", false), true) << made.dump();
  // A script address must be refused as a whole: error code 400 here, and no "Trap" title on the
  // home page later.
  Value refused = parsed(op.postForm("/api/v1/admin/nav", {{"_csrf", token},
                                                           {"op", "create"},
                                                           {"title", "Trap"},
                                                           {"url", "javascript:alert(1)"}}));
  EXPECT_EQ(refused.value("error_code", 0), 400) << refused.dump();

  HttpResult home = visitor.get("/");
  ASSERT_EQ(home.status, 200);
  const std::string nav = siteNav(home.body);
  const size_t entry = nav.find("href=\"/tag/harbour\"");
  ASSERT_NE(entry, std::string::npos) << nav;
  EXPECT_LT(entry, nav.find("href=\"/\""));  // order 5 comes before the home entry
  EXPECT_NE(nav.find("Harbour guide"), std::string::npos);
  EXPECT_EQ(home.body.find("Trap"), std::string::npos);

  // One bad colour does not fail the save. The theme becomes the class theme-slate-navy, the
  // accent #C0FFEE comes out in lower case, and the page carries #f8fafc as background instead of
  // the submitted text.
  Value theme = parsed(op.postForm("/api/v1/admin/appearance", {{"_csrf", token},
                                                                 {"ui_theme", "slate_navy"},
                                                                 {"accent", "#C0FFEE"},
                                                                 {"bg", "red;x:y"}}));
  ASSERT_EQ(theme.value("success", false), true) << theme.dump();
  home = visitor.get("/");
  EXPECT_NE(home.body.find("class=\"theme-slate-navy\""), std::string::npos);
  EXPECT_NE(home.body.find("--accent:#c0ffee;--bg:#f8fafc"), std::string::npos);
  EXPECT_EQ(home.body.find("red;x:y"), std::string::npos);
  // Two creations were posted but one row is expected, so the refused one must leave no nav_create
  // entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'nav_create'"), 1);
}

}  // namespace
}  // namespace nb::journey
