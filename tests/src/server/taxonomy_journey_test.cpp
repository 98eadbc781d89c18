// Through the real executable: the administrator creates a category and a board in the console,
// and a visitor finds the board on the public site; hidden, it is gone; a custom site page and
// its footer link appear for visitors once created.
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
    ASSERT_NO_FATAL_FAILURE(start());
  }

  Value console(Browser& op, const std::string& action, Fields fields, const std::string& token) {
    fields.emplace_back("_csrf", token);
    return parsed(op.postForm("/api/v1/admin/" + action, fields));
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

}  // namespace
}  // namespace nb::journey
