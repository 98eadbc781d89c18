// The navigation editor: its four changes, their checks and what the public bar then shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/caches/public_caches.h"
#include "site/nav/nav.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Drives the navigation editor through its endpoint and compares three results: the rows in
// nb_nav_items, the moderation log and the bar that loadPublicNav returns to visitors. The table
// starts with five built-in entries, so the counts are five plus whatever a test adds. The public
// bar is cached outside the table; changes made through the editor must clear that cache
// themselves, while tests that write SQL directly and then read the bar clear it by hand. Refused
// and failed changes must leave both the rows and the log as they were.
class NavEditorTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, so that nothing cached during it is left for the test to read.
    ConsoleTest::SetUp();
    InvalidatePublicNavCache();
  }
  void TearDown() override {
    // Cleared before the base tear-down so that a bar loaded by this test is not handed on to the
    // next.
    InvalidatePublicNavCache();
    ConsoleTest::TearDown();
  }

  // Takes the form by value and moves it on, so a form kept in a case table is copied and stays
  // usable.
  Reply nav(http::Values form) { return api("nav", std::move(form)); }

  // The public bar's titles in order.
  std::vector<std::string> publicTitles(const std::string& path = "/") {
    std::vector<std::string> titles;
    // The path only decides which entry is marked active; the titles are read in English.
    for (const Value& item : loadPublicNav("en", path)) titles.push_back(item.value("title", ""));
    return titles;
  }
  Value navRow(int64_t id) {
    // A failed query or a missing row gives an empty object, so front() is never called on an
    // empty result and the caller's comparison of a title fails instead.
    auto rows = db_.Query("SELECT * FROM nb_nav_items WHERE id = " + std::to_string(id));
    return rows && !rows->empty() ? rows->front() : Value::object();
  }
  // action:target_type:target_id:note of every moderation-log row, oldest first.
  std::vector<std::string> modLogs() {
    std::vector<std::string> out;
    auto rows = db_.Query(
        "SELECT admin_id, action, target_type, target_id, note FROM nb_mod_logs ORDER BY id");
    // A failed query reads as an empty log, which then fails any comparison that expects rows.
    for (const Row& row : rows ? *rows : Rows()) {
      // Checked here so that every test reading the log also proves that the rows name the acting
      // admin.
      EXPECT_EQ(AsInt64(row["admin_id"]), admin_id_);
      out.push_back(AsString(row["action"]) + ":" + AsString(row["target_type"]) + ":" +
                    AsString(row["target_id"]) + ":" + AsString(row["note"]));
    }
    return out;
  }
  // Counts hidden entries as well, unlike the public bar.
  int64_t navCount() { return count("SELECT COUNT(*) FROM nb_nav_items"); }
};

TEST_F(NavEditorTest, CreateReorderHideShowDeleteRoundTrip) {
  const std::vector<std::string> builtin = publicTitles();  // warms the public cache
  ASSERT_EQ(builtin.size(), 5u);

  // The title carries tags to show that they are stripped before storing. Order 15 should put the
  // entry second, behind the one with order 10.
  Reply made = nav({{"op", {"create"}},
                    {"title", {"<b>Docs</b>"}},
                    {"url", {"/tag/docs"}},
                    {"target", {"_blank"}},
                    {"icon", {"bx bx-book"}},
                    {"sort_order", {"15"}}});
  ASSERT_TRUE(made.ok()) << made.res.body;
  EXPECT_EQ(made.message(), en("api.s631"));
  const int64_t id = made.body["data"].value("id", int64_t{0});
  ASSERT_GT(id, 0);
  Value row = navRow(id);
  EXPECT_EQ(row["title"], "Docs");
  EXPECT_EQ(row["url"], "/tag/docs");
  EXPECT_EQ(row["target"], "_blank");
  EXPECT_EQ(row["icon"], "bx bx-book");
  EXPECT_TRUE(row["nav_key"].is_null());
  EXPECT_EQ(AsInt64(row["status"]), 1);
  EXPECT_EQ(AsInt64(row["is_system"]), 0);
  // The change empties the cache: the next page shows the entry, after the order 10 entry.
  std::vector<std::string> titles = publicTitles("/tag/docs/x");
  ASSERT_EQ(titles.size(), 6u);
  EXPECT_EQ(titles[1], "Docs");
  // The entry's address is /tag/docs and the visitor is on /tag/docs/x, so a page below the
  // address also marks it active.
  Value item = loadPublicNav("en", "/tag/docs/x")[1];
  EXPECT_EQ(item["active"], true);
  EXPECT_EQ(item["external"], true);  // opens a new window

  // Reorder: a negative order moves it to the front; a changed address and title follow.
  Reply updated = nav({{"op", {"update"}},
                       {"id", {std::to_string(id)}},
                       {"title", {"Guides"}},
                       {"url", {"https://guides.example.com/"}},
                       {"target", {"_top"}},
                       {"icon", {"fa fa-book"}},
                       {"sort_order", {"-5"}}});
  ASSERT_TRUE(updated.ok()) << updated.res.body;
  EXPECT_EQ(updated.message(), en("admin_appearance.s022"));
  row = navRow(id);
  // A target or icon that is not accepted does not refuse the update: _top becomes _self and the
  // foreign icon class becomes empty.
  EXPECT_EQ(row["target"], "_self");
  EXPECT_EQ(row["icon"], "");
  EXPECT_EQ(AsInt64(row["sort_order"]), -5);
  EXPECT_EQ(publicTitles().front(), "Guides");

  // Hidden entries leave the bar and stay in the console's list.
  Reply hidden = nav({{"op", {"status"}}, {"id", {std::to_string(id)}}, {"hide", {"1"}}});
  ASSERT_TRUE(hidden.ok()) << hidden.res.body;
  EXPECT_EQ(hidden.message(), en("api.t194"));
  EXPECT_EQ(AsInt64(navRow(id)["status"]), 0);
  EXPECT_EQ(publicTitles().size(), 5u);
  // The listing is searched for the address, which the update above made unique to this entry.
  http::Response listing = page("/admin/nav", cookieOf(admin_));
  ASSERT_EQ(listing.status, 200) << listing.body;
  EXPECT_NE(listing.body.find("https://guides.example.com/"), std::string::npos);

  ASSERT_TRUE(nav({{"op", {"status"}}, {"id", {std::to_string(id)}}, {"status", {"1"}}}).ok());
  EXPECT_EQ(publicTitles().front(), "Guides");

  Reply deleted = nav({{"op", {"delete"}}, {"id", {std::to_string(id)}}});
  ASSERT_TRUE(deleted.ok()) << deleted.res.body;
  EXPECT_EQ(deleted.message(), en("api.s313"));
  EXPECT_EQ(navCount(), 5);
  // Comparing with the list taken at the start proves that the round trip leaves the bar's titles
  // and their order as they were.
  EXPECT_EQ(publicTitles(), builtin);

  const std::string sid = std::to_string(id);
  // The note holds the title, except for a status change, where it holds the new status. The
  // delete form sends no title, so its note has to come from the stored entry.
  EXPECT_EQ(modLogs(), (std::vector<std::string>{
                           "nav_create:nav_item:" + sid + ":Docs",
                           "nav_update:nav_item:" + sid + ":Guides",
                           "nav_status:nav_item:" + sid + ":0",
                           "nav_status:nav_item:" + sid + ":1",
                           "nav_delete:nav_item:" + sid + ":Guides",
                       }));
}

TEST_F(NavEditorTest, RefusedTitlesAndLinksWriteNothing) {
  // One valid entry is needed first, so that the update half of each case has a real target and
  // can only fail on its title or link.
  const int64_t first = nav({{"op", {"create"}}, {"title", {"Keep"}}, {"url", {"/keep"}}})
                            .body["data"]
                            .value("id", int64_t{0});
  ASSERT_GT(first, 0);
  // Titles are judged after tags and blanks are removed, so "<b></b>" counts as empty. Links must
  // be a path on the site or a web address. The odd ones would turn into "//evil.example.com",
  // another host, once a browser drops the tab or decodes "&#47;" to a slash.
  const struct {
    const char* title;
    const char* url;
    const char* key;
  } cases[] = {
      {"<b></b>", "/fine", "api.t189"},
      {"   ", "/fine", "api.t189"},
      {"Fine", "javascript:alert(1)", "api.t190"},
      {"Fine", "data:text/html,x", "api.t190"},
      {"Fine", "//evil.example.com", "api.t190"},
      {"Fine", "/a/../b", "api.t190"},
      {"Fine", "ftp://files.example.com", "api.t190"},
      {"Fine", "relative/path", "api.t190"},
      {"Fine", "/\t/evil.example.com", "api.t190"},
      {"Fine", "/&#47;evil.example.com", "api.t190"},
      {"Fine", "", "api.t190"},
  };
  for (const auto& c : cases) {
    // Both operations get the same form, since a check made only on create could be passed by with
    // a later update.
    for (const char* op : {"create", "update"}) {
      Reply reply = nav({{"op", {op}},
                         {"id", {std::to_string(first)}},
                         {"title", {c.title}},
                         {"url", {c.url}}});
      EXPECT_EQ(reply.code(), 400) << op << " " << c.title << " " << c.url;
      EXPECT_EQ(reply.message(), en(c.key)) << op << " " << c.url;
    }
  }
  // The byte 0xFF cannot occur in valid UTF-8, so the text is refused before it reaches the table.
  Reply bad_text = nav({{"op", {"create"}}, {"title", {"bad \xff"}}, {"url", {"/x"}}});
  EXPECT_EQ(bad_text.code(), 400);
  // Five built-in entries plus the one created above.
  EXPECT_EQ(navCount(), 6);
  EXPECT_EQ(navRow(first)["url"], "/keep");
  EXPECT_EQ(modLogs().size(), 1u);  // the first create only
}

TEST_F(NavEditorTest, FieldDefaultsForOrderTargetAndIcon) {
  const struct {
    const char* sort;
    int64_t stored;
  } cases[] = {{"", 100}, {"abc", 100}, {"12abc", 100}, {" 7 ", 7}, {"-5", -5},
               {"99999999999", 100}};
  // The order must be a whole number once trimmed: " 7 " gives 7, but "12abc" gives the default
  // 100 and not 12. A number too large for 32 bits also gives 100 and is not clamped.
  for (const auto& c : cases) {
    Reply reply = nav({{"op", {"create"}},
                       {"title", {std::string(40, 'T')}},
                       {"url", {"/t"}},
                       {"target", {" _blank"}},
                       {"icon", {"bx-home"}},
                       {"sort_order", {c.sort}}});
    ASSERT_TRUE(reply.ok()) << reply.res.body;
    Value row = navRow(reply.body["data"].value("id", int64_t{0}));
    EXPECT_EQ(AsInt64(row["sort_order"]), c.stored) << "'" << c.sort << "'";
    // The target is not trimmed, so " _blank" with its leading space is no match and falls back to
    // _self.
    EXPECT_EQ(row["target"], "_self");
    EXPECT_EQ(row["icon"], "");
    // Forty letters are sent and the first 32 kept; a long title is cut, not refused.
    EXPECT_EQ(row["title"], std::string(32, 'T'));
  }
}

TEST_F(NavEditorTest, IdsOperationsAndBuiltInEntries) {
  const int64_t home = count("SELECT id FROM nb_nav_items WHERE nav_key = 'home'");
  ASSERT_GT(home, 0);
  for (const char* op : {"update", "delete", "status"}) {
    for (const char* bad : {"", "abc", "0", "-1", "1.5", "99999999999"}) {
      // Title and link are valid in every request, so only the id can cause the refusal.
      Reply reply = nav({{"op", {op}}, {"id", {bad}}, {"title", {"T"}}, {"url", {"/t"}}});
      EXPECT_EQ(reply.code(), 400) << op << " id '" << bad << "'";
      EXPECT_EQ(reply.message(), en("api.t191")) << op << " id '" << bad << "'";
    }
    // A well-formed id without a row gets its own message, different from that of a malformed one.
    Reply unknown = nav({{"op", {op}}, {"id", {"9999"}}, {"title", {"T"}}, {"url", {"/t"}}});
    EXPECT_EQ(unknown.code(), 400) << op;
    EXPECT_EQ(unknown.message(), en("api.t192")) << op;
  }
  // No id is sent, yet the answer is about the operation, so an unknown op is reported ahead of a
  // missing id.
  Reply other = nav({{"op", {"rename"}}});
  EXPECT_EQ(other.code(), 400);
  EXPECT_EQ(other.message(), en("api.t024"));

  // A built-in entry cannot be deleted, but can be retitled and hidden.
  Reply refused = nav({{"op", {"delete"}}, {"id", {std::to_string(home)}}});
  EXPECT_EQ(refused.code(), 400);
  EXPECT_EQ(refused.message(), en("api.t193"));
  ASSERT_TRUE(nav({{"op", {"update"}},
                   {"id", {std::to_string(home)}},
                   {"title", {"Front"}},
                   {"url", {"/"}},
                   {"sort_order", {"10"}}})
                  .ok());
  ASSERT_TRUE(nav({{"op", {"status"}}, {"id", {std::to_string(home)}}, {"status", {"0"}}}).ok());
  Value row = navRow(home);
  // The key survives a rename; it is what identifies the entry as built in, whatever its title
  // says.
  EXPECT_EQ(row["nav_key"], "home");
  EXPECT_EQ(row["title"], "Front");
  EXPECT_EQ(AsInt64(row["status"]), 0);
  EXPECT_EQ(navCount(), 5);
  // One row for the update and one for the status change.
  EXPECT_EQ(modLogs().size(), 2u);  // refusals write no log rows

  // The editor only changes state: a GET is refused before anything runs.
  Reply get = api("nav", {{"op", {"status"}}, {"id", {std::to_string(home)}}}, true, "GET");
  EXPECT_EQ(get.code(), 405);
}

TEST_F(NavEditorTest, EveryHiddenEntryGivesTheBuiltInBarInTheVisitorsLanguage) {
  exec("UPDATE nb_nav_items SET status = 0");
  // The rows were changed by SQL and not through the editor, so nothing else would drop a cached
  // bar.
  InvalidatePublicNavCache();
  Value items = loadPublicNav("en", "/");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]["title"], en("nav.home"));
  // The fallback entries are not rows of the table, and id 0 tells them apart from stored ones.
  EXPECT_EQ(items[0]["id"], 0);
}

TEST_F(NavEditorTest, FailedWritesAnswerAServerErrorAndChangeNothing) {
  const int64_t id = nav({{"op", {"create"}}, {"title", {"Docs"}}, {"url", {"/docs"}}})
                         .body["data"]
                         .value("id", int64_t{0});
  ASSERT_GT(id, 0);
  // Set only after the create above, which the insert trigger would otherwise refuse. They cover
  // nb_nav_items alone, so a log row written for a failed change would still be stored and be
  // counted below.
  exec("CREATE TRIGGER nav_no_delete BEFORE DELETE ON nb_nav_items FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  exec("CREATE TRIGGER nav_no_update BEFORE UPDATE ON nb_nav_items FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  exec("CREATE TRIGGER nav_no_insert BEFORE INSERT ON nb_nav_items FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  const std::string sid = std::to_string(id);
  const struct {
    http::Values form;
    const char* key;
  } cases[] = {
      {{{"op", {"delete"}}, {"id", {sid}}}, "ui.s041"},
      {{{"op", {"status"}}, {"id", {sid}}, {"hide", {"1"}}}, "ui.s041"},
      {{{"op", {"update"}}, {"id", {sid}}, {"title", {"New"}}, {"url", {"/new"}}}, "ui.s041"},
      {{{"op", {"create"}}, {"title", {"New"}}, {"url", {"/new"}}}, "login.create_fail"},
  };
  for (const auto& c : cases) {
    // A failed create has its own message; the other three share one. All answer 500, unlike the
    // 400 given for bad input.
    Reply reply = nav(c.form);
    EXPECT_EQ(reply.code(), 500) << reply.res.body;
    EXPECT_EQ(reply.message(), en(c.key));
  }
  Value row = navRow(id);
  EXPECT_EQ(row["title"], "Docs");
  EXPECT_EQ(AsInt64(row["status"]), 1);
  // The only row is that of the create made before the triggers.
  EXPECT_EQ(modLogs().size(), 1u);
}

TEST_F(NavEditorTest, ThePageListsEveryEntryEscaped) {
  // Inserted by SQL because the editor strips tags from titles. This way the page's own escaping
  // is tested, on a hidden entry that must be listed all the same.
  exec("INSERT INTO nb_nav_items (title, url, sort_order, status) "
       "VALUES ('<script>x</script>', '/s', 1, 0)");
  http::Response res = page("/admin/nav", cookieOf(admin_));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body.find("<script>x</script>"), std::string::npos);
  EXPECT_NE(res.body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(res.body.find("action=\"/api/v1/admin/nav\""), std::string::npos);
  EXPECT_NE(res.body.find("aria-current=\"page\">" + en("page.admin_nav")), std::string::npos);
  // Built-in entries have no delete button; the new one has.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_nav_items"), 6);
  size_t deletes = 0;
  // Each search starts one past the last hit, so every button is counted once.
  for (size_t at = res.body.find("data-op=\"delete\""); at != std::string::npos;
       at = res.body.find("data-op=\"delete\"", at + 1)) {
    ++deletes;
  }
  EXPECT_EQ(deletes, 1u);
}

TEST_F(NavEditorTest, BuiltInEntriesReadInTheConsolesLanguageUntilRenamed) {
  // Renames one built-in entry; its stored title must then show in both languages, while the
  // others follow the page's language.
  exec("UPDATE nb_nav_items SET title = 'Own name' WHERE nav_key = 'latest'");
  struct Case {
    std::string query;
    std::vector<std::string> shown;
  };
  for (const Case& c : {Case{"lang=zh-cn", {">推荐", ">热门", ">发现", ">分类", ">Own name"}},
                        Case{"lang=en", {">Recommended", ">Popular", ">Discover", ">Own name"}}}) {
    SCOPED_TRACE(c.query);
    http::Response res = page("/admin/nav", cookieOf(admin_), c.query);
    ASSERT_EQ(res.status, 200) << res.body;
    for (const std::string& title : c.shown) {
      // The title has to follow a ">" and be followed directly by the badge, so the same word
      // elsewhere on the page does not count.
      EXPECT_NE(res.body.find(title + " <span class=\"badge\">"), std::string::npos) << title;
    }
  }
}

}  // namespace
}  // namespace nb::console_test
