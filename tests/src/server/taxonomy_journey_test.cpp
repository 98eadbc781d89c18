// Through the real executable: the administrator creates a category and a board in the console,
// and a visitor finds the board on the public site; hidden, it is gone; a custom site page and
// its footer link appear for visitors once created; a board's subscribers and a post's tags,
// which pages keep between views, show each change at once.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class TaxonomyJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  Value console(Browser& op, const std::string& action, Fields fields, const std::string& token) {
    fields.emplace_back("_csrf", token);
    return parsed(op.postForm("/api/v1/admin/" + action, fields));
  }

  static bool shows(const HttpResult& page, const std::string& text) {
    return page.body.find(text) != std::string::npos;
  }

  // The tag links of a thread page, as "slug=name" in page order.
  static std::vector<std::string> tagLinks(const HttpResult& page) {
    std::vector<std::string> links;
    const std::string open = "<li><a href=\"/tag/";
    for (size_t at = page.body.find(open); at != std::string::npos;
         at = page.body.find(open, at + 1)) {
      const size_t slug = at + open.size();
      const size_t slug_end = page.body.find("\">#", slug);
      const size_t name_end = page.body.find("</a>", slug_end);
      if (slug_end == std::string::npos || name_end == std::string::npos) break;
      links.push_back(page.body.substr(slug, slug_end - slug) + "=" +
                      page.body.substr(slug_end + 3, name_end - slug_end - 3));
    }
    return links;
  }
};

TEST_F(TaxonomyJourney, ABoardMadeInTheConsoleAppearsOnThePublicSite) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());

  Value category = console(op, "category", {{"name", {"Waterfront"}}}, token);
  ASSERT_EQ(category.value("success", false), true) << category.dump();
  const int64_t category_id = count("SELECT id FROM nb_categories WHERE slug = 'waterfront'");
  ASSERT_GT(category_id, 0);
  Value board = console(op, "board",
                        {{"name", "Harbour Lights"},
                         {"category_id", std::to_string(category_id)},
                         {"description", "Ships <b>and</b> lanterns"}},
                        token);
  ASSERT_EQ(board.value("success", false), true) << board.dump();

  Browser visitor(port_);
  HttpResult page = visitor.get("/board/harbour-lights");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Harbour Lights"), std::string::npos);
  EXPECT_NE(page.body.find("/category/waterfront"), std::string::npos);
  HttpResult listing = visitor.get("/category/waterfront");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("/board/harbour-lights"), std::string::npos);
  // The side panel of the category index was cleared by the change.
  EXPECT_NE(visitor.get("/category").body.find("Waterfront"), std::string::npos);

  const int64_t board_id = count("SELECT id FROM nb_boards WHERE slug = 'harbour-lights'");
  Value hidden =
      console(op, "board/hide", {{"id", std::to_string(board_id)}, {"hide", "1"}}, token);
  ASSERT_EQ(hidden.value("success", false), true) << hidden.dump();
  EXPECT_EQ(visitor.get("/board/harbour-lights").status, 404);

  // The category still holds the hidden board, so it stays.
  Value refused =
      console(op, "category", {{"op", "delete"}, {"id", std::to_string(category_id)}}, token);
  EXPECT_EQ(refused.value("success", true), false);
  EXPECT_EQ(refused.value("error_code", 0), 400);
  EXPECT_EQ(visitor.get("/category/waterfront").status, 200);
}

TEST_F(TaxonomyJourney, ACustomSitePageAndItsFooterLinkReachVisitors) {
  Browser op(port_);
  const std::string token = openConsole(op);
  HttpResult made =
      op.postForm("/admin/site-pages?content_lang=en", {{"action", "create_custom"},
                                                        {"custom_stem", "tides"},
                                                        {"custom_label", "Tide tables"},
                                                        {"_csrf", token}});
  EXPECT_EQ(made.status, 303) << made.body;
  HttpResult saved = op.postForm("/admin/site-pages?page=tides&content_lang=en",
                                 {{"field_page_title", "Tide tables"},
                                  {"field_page_body", "<p>High water at noon.</p>"},
                                  {"_csrf", token}});
  EXPECT_EQ(saved.status, 303) << saved.body;

  Browser visitor(port_);
  HttpResult tides = visitor.get("/tides?lang=en");
  EXPECT_EQ(tides.status, 200);
  EXPECT_NE(tides.body.find("High water at noon."), std::string::npos);
  EXPECT_NE(visitor.get("/").body.find("href=\"/tides\""), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "cache/site_pages_custom.json"));
}

// The general category holds the lounge, which every new member subscribes to.
TEST_F(TaxonomyJourney, CategoryPageCountsEachSubscriptionAtOnce) {
  Browser op(port_);
  ASSERT_FALSE(openConsole(op).empty());  // the administrator's member joins the lounge
  Browser visitor(port_);
  auto subscribers = [&](int64_t n) {
    const std::string shown = std::to_string(n) + (n == 1 ? " subscriber" : " subscribers");
    HttpResult page = visitor.get("/category/general");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(shows(page, "<span>" + shown + "</span>")) << n;  // the category's total
    EXPECT_TRUE(shows(page, "posts · " + shown + "</p>")) << n;   // the lounge's own line
  };
  const int64_t before = count("SELECT COUNT(*) FROM nb_subscriptions WHERE board_id = 1");
  ASSERT_GE(before, 1);
  subscribers(before);

  Browser alice(port_);
  ASSERT_GT(registerMember(alice, "alice_sub"), 0);
  subscribers(before + 1);
  Value off = alice.api("/api/v1/subscribe", {{"board_id", "1"}, {"op", "off"}});
  ASSERT_EQ(off.value("success", false), true) << off.dump();
  subscribers(before);
  Value on = alice.api("/api/v1/subscribe", {{"board_id", "1"}});
  ASSERT_EQ(on.value("success", false), true) << on.dump();
  subscribers(before + 1);
}

// The thread page keeps a post's tags between views; its author's edit and the console's
// renaming or switching off of a tag each show on the next view. (Typed names are kept in
// lower case; the console names a tag as written.)
TEST_F(TaxonomyJourney, ThreadPageShowsEachTagChangeAtOnce) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  Browser alice(port_);
  ASSERT_GT(registerMember(alice, "alice_tags"), 0);
  const Fields post = {{"title", "Knots for small boats"},
                       {"body", "A body about knots that is long enough to publish."},
                       {"board_id", "1"},
                       {"post_type", "text"}};
  Fields tagged = post;
  tagged.emplace_back("tags", "Bowline, Cleat Hitch");
  Value created = alice.api("/api/v1/post", tagged);
  ASSERT_EQ(created.value("success", false), true) << created.dump();
  const std::string id = std::to_string(created["data"].value("id", int64_t{0}));
  const std::string url = created["data"].value("url", "");
  ASSERT_FALSE(url.empty());

  Browser visitor(port_);
  auto tagsShown = [&] {
    HttpResult page = visitor.get(url);
    EXPECT_EQ(page.status, 200);
    return tagLinks(page);
  };
  using Tags = std::vector<std::string>;
  EXPECT_EQ(tagsShown(), (Tags{"bowline=bowline", "cleat-hitch=cleat hitch"}));
  EXPECT_EQ(tagsShown(), (Tags{"bowline=bowline", "cleat-hitch=cleat hitch"}));

  Fields edited = post;
  edited.emplace_back("id", id);
  edited.emplace_back("tags", "Bowline, Sheet Bend");
  Value saved = alice.api("/api/v1/post/update", edited);
  ASSERT_EQ(saved.value("success", false), true) << saved.dump();
  EXPECT_EQ(tagsShown(), (Tags{"bowline=bowline", "sheet-bend=sheet bend"}));

  const std::string bowline =
      std::to_string(count("SELECT id FROM nb_tags WHERE slug = 'bowline'"));
  Value renamed = console(
      op, "tag",
      {{"op", "update"}, {"id", bowline}, {"name", "Bowline Knot"}, {"slug", "bowline-knot"}},
      token);
  ASSERT_EQ(renamed.value("success", false), true) << renamed.dump();
  EXPECT_EQ(tagsShown(), (Tags{"bowline-knot=Bowline Knot", "sheet-bend=sheet bend"}));

  const std::string bend =
      std::to_string(count("SELECT id FROM nb_tags WHERE slug = 'sheet-bend'"));
  Value off = console(op, "tag", {{"op", "off"}, {"id", bend}}, token);
  ASSERT_EQ(off.value("success", false), true) << off.dump();
  EXPECT_EQ(tagsShown(), (Tags{"bowline-knot=Bowline Knot"}));
  Value on = console(op, "tag", {{"op", "on"}, {"id", bend}}, token);
  ASSERT_EQ(on.value("success", false), true) << on.dump();
  EXPECT_EQ(tagsShown(), (Tags{"bowline-knot=Bowline Knot", "sheet-bend=sheet bend"}));
}

}  // namespace
}  // namespace nb::journey
