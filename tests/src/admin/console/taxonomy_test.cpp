// The structure actions (boards, moderators, categories, tags, announcements, stored page
// texts, share bar) and their console pages, through the real routers against the test database.
#include "admin/console/taxonomy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/db/settings.h"
#include "site/caches/public_caches.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

using Fields = http::Values;

// Drives the console's structure actions and pages against the database and checks the answers,
// the rows left behind and the moderation log. expectAnswer sends a form and compares status and
// text, row and count read the result, and modLogs tells whether an action was recorded. The base
// fixture already holds category 1 and in it a board with the slug lounge, which the tests use as
// a valid category and for slug clashes. Caches of public pages outlive a test, so SetUp empties
// two of them first.
class TaxonomyTest : public ConsoleTest {
 protected:
  // A sticky announcement cached by an earlier test would otherwise answer for this one, whose
  // table has other rows.
  void SetUp() override {
    ConsoleTest::SetUp();
    InvalidateFeedAsideCache();
    InvalidateStickyAnnounceCache();
  }

  // Gives the first row, or an empty object when the query fails or finds nothing. A test that
  // goes on to use the row's id should check empty() first.
  Value row(const std::string& sql) {
    auto rows = db_.Query(sql);
    return rows && !rows->empty() ? rows->front() : Value::object();
  }
  // The action is pasted into the SQL unescaped, so pass only fixed names.
  int64_t modLogs(const std::string& action) {
    return count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = '" + action + "'");
  }
  // Sends the action and checks its outcome: the status the answer stands for (0: success) and
  // the message key's English text.
  void expectAnswer(const std::string& action, const Fields& form, int code, const std::string& key,
                    const std::string& label) {
    // The label goes into each failure text, since many calls share this helper and the reported
    // line alone would not tell which form failed.
    Reply reply = api(action, form);
    if (code == 0) {
      EXPECT_TRUE(reply.ok()) << label << ": " << reply.res.body;
    } else {
      EXPECT_FALSE(reply.ok()) << label;
      EXPECT_EQ(reply.code(), code) << label << ": " << reply.res.body;
    }
    // An empty key leaves the text unchecked, and only the status counts.
    if (!key.empty()) {
      EXPECT_EQ(reply.message(), en(key)) << label;
    }
  }
};

TEST_F(TaxonomyTest, BoardCreateAndUpdateChecksTheirFieldsInOrder) {
  // This board is the one the update rows work on. Its slug is made from the name: "Harbour Talk"
  // gives "harbour-talk".
  ASSERT_TRUE(api("board", {{"name", {"Harbour Talk"}}, {"category_id", {"1"}}}).ok());
  const int64_t harbour = count("SELECT id FROM nb_boards WHERE slug = 'harbour-talk'");
  ASSERT_GT(harbour, 0);
  const std::string id = std::to_string(harbour);
  const std::string long_name(129, 'n');
  // Each row names the message of the first check that must stop it. A missing category has its
  // own message on create, but on update it gets the one for a missing id. Slugs are compared
  // after being normalised, so the name "Harbour talk!" clashes with harbour-talk and the slug
  // "LOUNGE" with lounge. A category or board id that is well formed but unknown is told apart
  // from a malformed one.
  const struct {
    Fields form;
    int code;
    const char* key;
  } cases[] = {
      {{{"name", {"  "}}, {"category_id", {"1"}}}, 400, "api.t009"},
      {{{"name", {"X"}}}, 400, "admin_boards.s012"},
      {{{"name", {"X"}}, {"category_id", {"abc"}}}, 400, "admin_boards.s012"},
      {{{"name", {"X"}}, {"category_id", {"-3"}}}, 400, "admin_boards.s012"},
      {{{"name", {"X"}}, {"category_id", {"999"}}}, 400, "api.s300"},
      {{{"name", {long_name}}, {"category_id", {"1"}}}, 400, "admin_taxonomy.name_too_long"},
      {{{"name", {"Harbour talk!"}}, {"category_id", {"1"}}}, 400, "api.t008"},
      {{{"name", {"Other"}}, {"slug", {"LOUNGE"}}, {"category_id", {"1"}}}, 400, "api.t008"},
      {{{"op", {"update"}}, {"name", {"X"}}, {"category_id", {"1"}}}, 400, "api.t006"},
      {{{"op", {"update"}}, {"id", {id}}, {"name", {""}}, {"category_id", {"1"}}}, 400, "api.t009"},
      {{{"op", {"update"}}, {"id", {id}}, {"name", {"X"}}}, 400, "api.t006"},
      {{{"op", {"update"}}, {"id", {"12345"}}, {"name", {"X"}}, {"category_id", {"1"}}},
       400,
       "api.s297"},
      {{{"op", {"update"}},
        {"id", {id}},
        {"name", {"X"}},
        {"slug", {"lounge"}},
        {"category_id", {"1"}}},
       400,
       "api.t008"},
      {{{"op", {"update"}}, {"id", {id}}, {"name", {"X"}}, {"category_id", {"77"}}},
       400,
       "api.s300"},
      {{{"name", {"Bad \xff"}}, {"category_id", {"1"}}}, 400, "api.bad_text"},
  };
  for (const auto& c : cases) {
    // The expected key doubles as the label.
    expectAnswer("board", c.form, c.code, c.key, c.key);
  }
  // An empty name is refused naming the field, on create and on update.
  for (const Fields& form : {Fields{{"name", {" "}}, {"category_id", {"1"}}},
                             Fields{{"op", {"update"}}, {"id", {id}}, {"category_id", {"1"}}}}) {
    // The update form has no name field at all, which counts the same as a blank one.
    EXPECT_EQ(api("board", form).body.value("field", ""), "name");
  }
  EXPECT_EQ(api("category", {{"op", {"update"}}, {"id", {"1"}}}).body.value("field", ""), "name");
  // The two are the fixture's board and Harbour Talk, so none of the refused creates left a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_boards"), 2);
  EXPECT_EQ(row("SELECT name FROM nb_boards WHERE id = " + id)["name"], "Harbour Talk");
  // The one entry comes from the board made at the start; refusals are not logged.
  EXPECT_EQ(modLogs("create_board"), 1);
  EXPECT_EQ(modLogs("update_board"), 0);
}

// Board and category names refuse what tag names refuse (a reversing mark shows every side
// panel the name backwards), naming the field and the character; nothing is written.
TEST_F(TaxonomyTest, BoardAndCategoryNamesRefuseControlAndInvisibleCharacters) {
  ASSERT_TRUE(api("board", {{"name", {"Harbour Talk"}}, {"category_id", {"1"}}}).ok());
  const std::string board =
      std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'harbour-talk'"));
  // Joins a table's names in id order into one string, so one comparison before and after shows a
  // renamed, added or removed row.
  const auto names_in = [this](const std::string& table) {
    return AsString(row("SELECT GROUP_CONCAT(name ORDER BY id) AS n FROM " + table)["n"]);
  };
  const std::string boards_before = names_in("nb_boards");
  const std::string categories_before = names_in("nb_categories");
  // The op column serves only the failure text. What the action sees is the op inside the form,
  // and a form without one creates. Apart from the missing name each form is complete, so the
  // refusal can come only from the name.
  const struct {
    std::string action, op;
    Fields form;
    std::string field;
  } forms[] = {
      {"board", "create", {{"category_id", {"1"}}}, "The board name"},
      {"board", "update", {{"op", {"update"}}, {"id", {board}}, {"category_id", {"1"}}},
       "The board name"},
      {"category", "create", {}, "The category name"},
      {"category", "update", {{"op", {"update"}}, {"id", {"1"}}}, "The category name"},
  };
  const struct {
    std::string name, code_point;
  } names[] = {{"Lou\u202E0 egn", "U+202E"},
               {"\u2067Harbour\u2069", "U+2067"},
               {"Harbour\u200ETalk", "U+200E"},
               {"Harbour\x1bTalk", "U+001B"},
               {"Harbour\u200BTalk", "U+200B"}};
  for (const auto& f : forms) {
    for (const auto& n : names) {
      Fields form = f.form;
      // Each round works on its own copy, so a name from one round does not reach the next.
      form["name"] = {n.name};
      Reply reply = api(f.action, form);
      const std::string where = f.action + " " + f.op + " " + n.code_point;
      EXPECT_EQ(reply.code(), 400) << where;
      EXPECT_EQ(reply.message(),
                f.field + " holds a character that is not allowed here: " + n.code_point + ".")
          << where;
      EXPECT_EQ(reply.body.value("field", ""), "name") << where;
    }
  }
  // Twenty refused forms, four times five, must leave both tables as they were.
  EXPECT_EQ(names_in("nb_boards"), boards_before);
  EXPECT_EQ(names_in("nb_categories"), categories_before);
  EXPECT_EQ(modLogs("update_board"), 0);

  // The name as meant is saved, and the answer says the board was.
  expectAnswer("board",
               {{"op", {"update"}}, {"id", {board}}, {"name", {"Lounge 0"}}, {"category_id", {"1"}}},
               0, "admin_boards.saved", "update");
}

TEST_F(TaxonomyTest, BoardRoundTripKeepsSlugCutsDescriptionAndLogs) {
  const std::string long_desc = std::string(300, 'd');
  // Neither the name nor the slug holds a letter or digit to build a slug from, so the board gets
  // the fallback "post".
  ASSERT_TRUE(api("board", {{"name", {"!!!"}},
                            {"slug", {" -- "}},
                            {"category_id", {"1"}},
                            {"description", {long_desc}}})
                  .ok());
  Value made = row("SELECT * FROM nb_boards WHERE slug = 'post'");
  ASSERT_FALSE(made.empty());
  // A description that is too long is cut from 300 to 255 characters, whereas a name that is too
  // long is refused.
  EXPECT_EQ(AsString(made["description"]), std::string(255, 'd'));
  // A new board is visible at once.
  EXPECT_EQ(AsInt64(made["status"]), 1);
  const std::string id = std::to_string(AsInt64(made["id"]));
  Value log = row("SELECT * FROM nb_mod_logs WHERE action = 'create_board'");
  // The log entry keeps the name as typed, the new board's id and the admin who made it.
  EXPECT_EQ(AsString(log["note"]), "!!!");
  EXPECT_EQ(AsInt64(log["target_id"]), AsInt64(made["id"]));
  EXPECT_EQ(AsInt64(log["admin_id"]), admin_id_);

  // A blank slug field keeps the stored slug; its own slug passes the uniqueness check.
  exec("INSERT INTO nb_categories (id, slug, name, status) VALUES (5, 'second', 'Second', 1)");
  ASSERT_TRUE(api("board", {{"op", {"update"}},
                            {"id", {id}},
                            {"name", {"Renamed"}},
                            {"category_id", {"5"}},
                            {"slug", {""}}})
                  .ok());
  Value updated = row("SELECT * FROM nb_boards WHERE id = " + id);
  EXPECT_EQ(AsString(updated["slug"]), "post");
  EXPECT_EQ(AsString(updated["name"]), "Renamed");
  EXPECT_EQ(AsInt64(updated["category_id"]), 5);
  // The update sent no description, and that clears the stored one. Only a blank slug is kept, so
  // a form must send every other field again.
  EXPECT_EQ(AsString(updated["description"]), "");
  // "Post" is normalised to "post", the slug this board already has. The check must leave the
  // board itself out, or it could not be saved with its own slug.
  ASSERT_TRUE(api("board", {{"op", {"update"}},
                            {"id", {id}},
                            {"name", {"Renamed"}},
                            {"category_id", {"5"}},
                            {"slug", {"Post"}}})
                  .ok());
  ASSERT_TRUE(api("board", {{"op", {"update"}},
                            {"id", {id}},
                            {"name", {"Renamed"}},
                            {"category_id", {"5"}},
                            {"slug", {"Quay Side"}}})
                  .ok());
  EXPECT_EQ(AsString(row("SELECT slug FROM nb_boards WHERE id = " + id)["slug"]), "quay-side");
  // One entry for each of the three accepted updates.
  EXPECT_EQ(modLogs("update_board"), 3);

  // Hide and show: only "1" hides; an unknown board is refused and nothing is written.
  ASSERT_TRUE(api("board/hide", {{"id", {id}}, {"hide", {"1"}}}).ok());
  // Status 0 is hidden, 1 is shown.
  EXPECT_EQ(AsInt64(row("SELECT status FROM nb_boards WHERE id = " + id)["status"]), 0);
  // "true" is not "1", so this call shows the board again.
  ASSERT_TRUE(api("board/hide", {{"id", {id}}, {"hide", {"true"}}}).ok());
  EXPECT_EQ(AsInt64(row("SELECT status FROM nb_boards WHERE id = " + id)["status"]), 1);
  expectAnswer("board/hide", {{"id", {"999"}}, {"hide", {"1"}}}, 400, "api.s297", "unknown");
  expectAnswer("board/hide", {{"id", {"x"}}, {"hide", {"1"}}}, 400, "api.t006", "bad id");
  // The slug is normalised before the comparison. The second argument is the id to leave out, and
  // 0 leaves out none, so the board clashes with "QUAY-side" but not with itself. A blank slug is
  // never taken, since it stands for no slug at all.
  EXPECT_TRUE(console::boardSlugTaken("QUAY-side", 0));
  EXPECT_FALSE(console::boardSlugTaken("quay-side", AsInt64(made["id"])));
  EXPECT_FALSE(console::boardSlugTaken("  ", 0));
}

TEST_F(TaxonomyTest, ModeratorsAreAddedOnceAndRemovedOnlyByOff) {
  const int64_t sailor = addUser("sailor");
  // Removal needs "off" in lower case, so "OFF" adds. The spaces around the username are trimmed.
  const Fields add = {{"board_id", {"1"}}, {"username", {" sailor "}}, {"op", {"OFF"}}};
  EXPECT_TRUE(cachedBoardModeratorIDs(1).empty());  // as a thread page had them
  expectAnswer("mod", add, 0, "api.s310", "OFF adds");
  // The empty list was read above and so may be cached. Seeing the new moderator here means that
  // adding one drops the cached list.
  EXPECT_EQ(cachedBoardModeratorIDs(1), ModeratorIDs{sailor});
  // Adding the same user again is answered as a success, yet the table keeps a single row.
  expectAnswer("mod", add, 0, "api.s310", "twice");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_board_mods WHERE user_id = " + std::to_string(sailor)),
            1);
  // An unknown user, an unknown board and a missing board id each have a message of their own.
  expectAnswer("mod", {{"board_id", {"1"}}, {"username", {"nobody"}}}, 400, "api.s307", "no one");
  expectAnswer("mod", {{"board_id", {"404"}}, {"username", {"sailor"}}}, 400, "api.s297",
               "no board");
  expectAnswer("mod", {{"board_id", {""}}, {"username", {"sailor"}}}, 400, "api.t006", "no id");
  expectAnswer("mod", {{"board_id", {"1"}}, {"username", {"sailor"}}, {"op", {"off"}}}, 0,
               "api.s308", "off");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_board_mods"), 0);
  // Removal has to drop the cached list as well, or the user would still count as a moderator on
  // the public side.
  EXPECT_TRUE(cachedBoardModeratorIDs(1).empty());
  // Adding and removing moderators is not written to the moderation log.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
}

TEST_F(TaxonomyTest, CategoriesCreateUpdateAndDeleteOnlyWhenEmpty) {
  // The sort order 99999999999 is a number too large to store and is refused, while text such as
  // "word" is accepted below as 0. Category 1 cannot be deleted because the fixture's board is in
  // it.
  const struct {
    Fields form;
    int code;
    const char* key;
  } refused[] = {
      {{{"name", {" "}}}, 400, "api.t012"},
      {{{"name", {std::string(129, 'c')}}}, 400, "admin_taxonomy.name_too_long"},
      {{{"name", {"C"}}, {"sort_order", {"99999999999"}}}, 400, "admin_taxonomy.bad_sort_order"},
      {{{"op", {"update"}}, {"name", {"C"}}}, 400, "api.t006"},
      {{{"op", {"update"}}, {"id", {"1"}}, {"name", {""}}}, 400, "api.t012"},
      {{{"op", {"update"}}, {"id", {"404"}}, {"name", {"C"}}},
       400,
       "admin_taxonomy.category_missing"},
      {{{"op", {"delete"}}, {"id", {"0"}}}, 400, "api.t006"},
      {{{"op", {"delete"}}, {"id", {"404"}}}, 400, "admin_taxonomy.category_missing"},
      {{{"op", {"delete"}}, {"id", {"1"}}}, 400, "api.s311"},
  };
  for (const auto& c : refused) expectAnswer("category", c.form, c.code, c.key, c.key);

  // The ampersand and the spaces around it become a single hyphen, so the slug is "ships-boats".
  expectAnswer("category",
               {{"name", {"Ships & Boats"}},
                {"sort_order", {"word"}},
                {"description", {std::string(260, 'x')}}},
               0, "api.t026", "create");
  Value made = row("SELECT * FROM nb_categories WHERE slug = 'ships-boats'");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(AsInt64(made["sort_order"]), 0);
  EXPECT_EQ(AsInt64(made["status"]), 1);
  // Cut from 260 characters to 255, as for boards.
  EXPECT_EQ(AsString(made["description"]).size(), 255u);
  const std::string id = std::to_string(AsInt64(made["id"]));
  // A category keeps its slug for good: the one sent here is ignored, and the new name does not
  // change it either. The sort order is trimmed and may be negative.
  expectAnswer("category",
               {{"op", {"update"}},
                {"id", {id}},
                {"name", {"Ships"}},
                {"slug", {"ignored"}},
                {"sort_order", {" -4 "}}},
               0, "admin_categories.saved", "update");
  made = row("SELECT * FROM nb_categories WHERE id = " + id);
  EXPECT_EQ(AsString(made["name"]), "Ships");
  EXPECT_EQ(AsString(made["slug"]), "ships-boats");
  EXPECT_EQ(AsInt64(made["sort_order"]), -4);

  // A hidden board still holds its category.
  addBoard("hidden-one", 0, AsInt64(made["id"]));
  expectAnswer("category", {{"op", {"delete"}}, {"id", {id}}}, 400, "api.s311", "hidden board");
  // With its last board gone the category is empty, and the same request now succeeds.
  exec("DELETE FROM nb_boards WHERE slug = 'hidden-one'");
  expectAnswer("category", {{"op", {"delete"}}, {"id", {id}}}, 0, "api.s313", "delete");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_categories WHERE id = " + id), 0);
  EXPECT_EQ(modLogs("delete_category"), 1);
  // The total is one, so creating and updating a category leave no entry, and only the delete
  // does.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 1);
}

TEST_F(TaxonomyTest, TagsCreateUpdateAndSwitch) {
  // The limit for a tag name is lower than for boards and categories: 65 letters are already too
  // many. Switching or updating an unknown tag gives the same message.
  const struct {
    Fields form;
    int code;
    const char* key;
  } refused[] = {
      {{{"name", {""}}}, 400, "api.t009"},
      {{{"name", {std::string(65, 't')}}}, 400, "admin_taxonomy.name_too_long"},
      {{{"op", {"on"}}, {"id", {"0"}}}, 400, "api.t006"},
      {{{"op", {"off"}}, {"id", {"404"}}}, 400, "api.s318"},
      {{{"op", {"update"}}, {"id", {"404"}}, {"name", {"T"}}}, 400, "api.s318"},
      {{{"op", {"update"}}, {"id", {"1"}}}, 400, "api.t009"},
  };
  for (const auto& c : refused) expectAnswer("tag", c.form, c.code, c.key, c.key);
  // A name with a character that names must not hold is refused naming the character.
  const struct {
    // The characters stand at the start, in the middle and at the end of a name. The last row
    // matters for trimming: a word joiner at the end must be reported, not quietly cut off.
    std::string name, code_point;
  } characters[] = {{"Sea\x1bShanties", "U+001B"},
                    {"\u202Eseitnahs", "U+202E"},
                    {"Sea\u200BShanties", "U+200B"},
                    {"Sea Shanties\u2060", "U+2060"}};
  for (const auto& c : characters) {
    Reply reply = api("tag", {{"name", {c.name}}});
    EXPECT_EQ(reply.code(), 400) << c.code_point;
    EXPECT_EQ(reply.message(),
              "The tag name holds a character that is not allowed here: " + c.code_point + ".");
    EXPECT_EQ(reply.body.value("field", ""), "name");
  }
  // Broken UTF-8 has no code point to name, so it gets a message of its own.
  Reply bytes = api("tag", {{"name", {"Sea \xff"}}});
  EXPECT_EQ(bytes.message(), "The tag name is not valid UTF-8 text.");

  expectAnswer("tag", {{"name", {"Sea Shanties"}}}, 0, "api.s320", "create");
  const int64_t tag = count("SELECT id FROM nb_tags WHERE slug = 'sea-shanties'");
  ASSERT_GT(tag, 0);
  const std::string id = std::to_string(tag);
  // The slug "?" has nothing usable in it and counts as blank. The tag keeps "sea-shanties" though
  // its name changes.
  expectAnswer("tag", {{"op", {"update"}}, {"id", {id}}, {"name", {"Shanties"}}, {"slug", {"?"}}},
               0, "admin_appearance.s022", "keeps slug");
  EXPECT_EQ(AsString(row("SELECT slug FROM nb_tags WHERE id = " + id)["slug"]), "sea-shanties");
  expectAnswer("tag", {{"op", {"off"}}, {"id", {id}}}, 0, "api.s317", "off");
  EXPECT_EQ(AsInt64(row("SELECT status FROM nb_tags WHERE id = " + id)["status"]), 0);
  // The op is trimmed before it is compared, so " on " switches the tag on.
  expectAnswer("tag", {{"op", {" on "}}, {"id", {id}}}, 0, "api.s316", "on");
  EXPECT_EQ(AsInt64(row("SELECT status FROM nb_tags WHERE id = " + id)["status"]), 1);
  // None of the tag actions is logged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
}

TEST_F(TaxonomyTest, AnnouncementsRoundTripAndFeedTheStickyStrip) {
  expectAnswer("announce", {{"title", {" "}}}, 400, "api.t018", "no title");
  expectAnswer("announce", {{"title", {std::string(256, 'a')}}}, 400,
               "admin_taxonomy.title_too_long", "long title");
  // Title and body are stored trimmed. On create the switch also takes "On", unlike the toggles
  // further down.
  expectAnswer("announce",
               {{"title", {" Harbour closed "}}, {"body", {" Storm. "}}, {"sticky", {"On"}}}, 0,
               "api.s334", "create");
  Value made = row("SELECT * FROM nb_announcements");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(AsString(made["title"]), "Harbour closed");
  EXPECT_EQ(AsString(made["body"]), "Storm.");
  EXPECT_EQ(AsInt64(made["sticky"]), 1);
  EXPECT_EQ(AsInt64(made["status"]), 1);
  const std::string id = std::to_string(AsInt64(made["id"]));
  // This read also fills the strip's cache, so the empty strip after the toggle shows that the
  // toggle dropped it.
  std::optional<Row> strip = cachedStickyAnnounce();
  // Has to be a fatal check, because the next line reads through the optional.
  ASSERT_TRUE(strip.has_value());
  EXPECT_EQ(AsString((*strip)["title"]), "Harbour closed");

  // A toggle counts only "1"; each toggle clears the strip's cache and writes a log row.
  Reply unpinned = api("announce", {{"op", {"toggle_sticky"}}, {"id", {id}}, {"sticky", {"on"}}});
  ASSERT_TRUE(unpinned.ok());
  EXPECT_EQ(unpinned.message(), "已取消置顶（不再显示于顶栏公告条）");
  EXPECT_FALSE(cachedStickyAnnounce().has_value());
  Reply hidden = api("announce", {{"op", {"toggle_status"}}, {"id", {id}}, {"status", {"0"}}});
  EXPECT_EQ(hidden.message(), "已隐藏（前台公告页与顶栏均不再显示）");
  EXPECT_EQ(AsInt64(row("SELECT status FROM nb_announcements")["status"]), 0);
  expectAnswer("announce",
               {{"op", {"update"}}, {"id", {id}}, {"title", {"Open again"}}, {"sticky", {"TRUE"}}},
               0, "admin_appearance.s022", "update");
  made = row("SELECT * FROM nb_announcements");
  EXPECT_EQ(AsString(made["title"]), "Open again");
  EXPECT_EQ(AsInt64(made["sticky"]), 1);
  // The update sent no status, and the announcement stays hidden. Editing does not publish it
  // again, though it does pin it.
  EXPECT_EQ(AsInt64(made["status"]), 0);
  // A missing id on update gets the same message as a missing title, while an unknown id on a
  // toggle has its own.
  expectAnswer("announce", {{"op", {"update"}}, {"id", {"0"}}, {"title", {"T"}}}, 400, "api.t018",
               "update no id");
  expectAnswer("announce", {{"op", {"toggle_status"}}, {"id", {"404"}}, {"status", {"1"}}}, 400,
               "admin_taxonomy.announce_missing", "unknown");
  expectAnswer("announce", {{"op", {"delete"}}, {"id", {id}}}, 0, "api.s313", "delete");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_announcements"), 0);
  // Each of these was accepted once in this test. The refused toggle for id 404 must not add a
  // second announce_status.
  for (const char* action :
       {"announce_sticky", "announce_status", "announce_update", "announce_delete"}) {
    EXPECT_EQ(modLogs(action), 1) << action;
  }
  // Each log entry names the row it is about; none may be left with target 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE target_id = 0"), 0);
}

TEST_F(TaxonomyTest, StoredPageTextsAndTheShareBar) {
  // Unlike an announcement's title, a page title is stored with its outer spaces.
  expectAnswer("page", {{"slug", {"about"}}, {"title", {" About us "}}, {"body", {"<p>Hi</p>"}}}, 0,
               "api.t028", "save");
  Value about = row("SELECT * FROM nb_pages WHERE slug = 'about'");
  EXPECT_EQ(AsString(about["title"]), " About us ");
  // The time comes from the fixture's clock, so it can be compared exactly.
  EXPECT_EQ(AsInt64(about["updated_at"]), clock_);
  // Saving only changes a page that has a row; an unknown slug does not create one.
  expectAnswer("page", {{"slug", {"nowhere"}}, {"title", {"T"}}}, 400,
               "admin_taxonomy.page_missing", "no row");
  expectAnswer("page", {{"slug", {"about"}}, {"title", {std::string(256, 't')}}}, 400,
               "admin_taxonomy.title_too_long", "long");

  // A browser leaves unticked boxes out of a form, so a platform that is not sent is off.
  expectAnswer("share", {{"share_bar_enabled", {"on"}}, {"share_platform_x", {"1"}}}, 0,
               "admin_appearance.s022", "share");
  EXPECT_EQ(setting("share_bar_enabled"), "1");
  // Parsing without exceptions turns damaged text into a discarded value. That is not an object,
  // so the check below reports it and the test does not throw.
  Value stored = Value::parse(setting("share_platforms"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << setting("share_platforms");
  // The stored list must have x on and each other platform it holds off.
  for (const auto& [key, on] : stored.items()) EXPECT_EQ(on, key == "x") << key;
  // A form with nothing ticked is a valid save that switches the bar off, not an error.
  expectAnswer("share", {}, 0, "admin_appearance.s022", "all off");
  EXPECT_EQ(setting("share_bar_enabled"), "0");
}

TEST_F(TaxonomyTest, ConsolePagesListTheStructure) {
  // One board in a real category and one in category 999, which does not exist. The second must
  // still be listed, or nobody could move it to another category.
  const int64_t board = addBoard("quay", 1, 1);
  const int64_t orphan = addBoard("orphan", 1, 999);
  for (const char* name : {"m1", "m2", "m3", "m4", "m5"}) makeModerator(addUser(name), board);
  exec("INSERT INTO nb_tags (slug, name, status) VALUES ('knots', 'Knots', 0)");
  // Inserted in this order, Old has the lowest id and New the highest. Old is pinned but hidden,
  // and Pinned has the higher sticky value, so neither id nor pin alone gives the expected order.
  // The body of Pinned would end a script block if the page wrote it unescaped.
  exec(
      "INSERT INTO nb_announcements (title, body, status, sticky) VALUES "
      "('Old', 'x', 0, 1), ('Pinned', '</script><b>', 1, 2), ('New', 'y', 1, 1)");
  const std::string cookie = cookieOf(admin_);

  http::Response boards = page("/admin/boards", cookie);
  ASSERT_EQ(boards.status, 200) << boards.body;
  EXPECT_TRUE(has(boards, "+2 "));  // five moderators, three shown
  EXPECT_TRUE(has(boards, "/board/orphan"));
  // A board without moderators is still present in the page's data, with an empty list.
  EXPECT_TRUE(has(boards, "\"" + std::to_string(orphan) + "\":[]"));
  // The data is keyed by board id and starts with the moderator's display name, dn_m1 for the user
  // m1.
  EXPECT_TRUE(has(boards, "\"" + std::to_string(board) + "\":[{\"display_name\":\"dn_m1\""));
  EXPECT_TRUE(has(boards, "{\"id\":1,\"name\":\"综合\"}"));

  http::Response tags = page("/admin/tags", cookie);
  ASSERT_EQ(tags.status, 200);
  EXPECT_TRUE(has(tags, "Knots"));
  http::Response cats = page("/admin/categories", cookie);
  ASSERT_EQ(cats.status, 200);
  EXPECT_TRUE(has(cats, "/category/general"));

  http::Response anns = page("/admin/announcements", cookie);
  ASSERT_EQ(anns.status, 200);
  // Published first, then by the stored sticky value, newest first; a stored sticky of 2 is
  // listed as not pinned.
  EXPECT_LT(anns.body.find(">Pinned<"), anns.body.find(">New<"));
  EXPECT_LT(anns.body.find(">New<"), anns.body.find(">Old<"));
  // The stored 2 decides the order, but the edit data carries 0, so the form shows the switch as
  // off.
  EXPECT_TRUE(has(anns, "\"sticky\":0,\"title\":\"Pinned\""));
  EXPECT_FALSE(has(anns, "</script><b>"));
  // The angle brackets are written as JSON escapes, which the script reads back as the same text
  // but the HTML parser does not see as a tag.
  EXPECT_TRUE(has(anns, "\\u003c/script\\u003e"));
  // Each page view leaves its own entry in the recorded acts.
  std::vector<std::string> seen = acts();
  for (const char* act : {"view:boards", "view:tags", "view:categories", "view:announcements"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), act), seen.end()) << act;
  }
}

// The share page ticks what is stored; a damaged stored list shows every target on.
TEST_F(TaxonomyTest, SharePageShowsTheStoredSwitches) {
  const std::string cookie = cookieOf(admin_);
  // share_bar_enabled is not sent, so the bar is off while two platforms are on. The page must
  // show the two separately.
  expectAnswer("share", {{"share_platform_x", {"1"}}, {"share_platform_weibo", {"1"}}}, 0,
               "admin_appearance.s022", "two on, bar off");
  http::Response share = page("/admin/share-config", cookie);
  ASSERT_EQ(share.status, 200) << share.body;
  EXPECT_TRUE(has(share, "name=\"share_platform_x\" checked"));
  EXPECT_TRUE(has(share, "name=\"share_platform_weibo\" checked"));
  // The tag closing straight after the name shows that there is no checked attribute.
  EXPECT_TRUE(has(share, "name=\"share_platform_link\">"));
  EXPECT_TRUE(has(share, "name=\"share_bar_enabled\">"));
  EXPECT_TRUE(has(share, "data-share-count>2</span> / 20"));

  // The call returns an error, so false means that the value was written. It goes past the share
  // action, which would not store broken JSON.
  ASSERT_FALSE(UpsertSetting("share_platforms", "{broken"));
  share = page("/admin/share-config", cookie);
  // With no readable list the count goes from 2 to all 20.
  EXPECT_TRUE(has(share, "data-share-count>20</span>"));
  std::vector<std::string> seen = acts();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "view:share-config"), seen.end());
}

TEST_F(TaxonomyTest, ListsArePagedAndCarryOnlyTheRowsShown) {
  // The x after the number keeps the names apart: without it a search for Tag5 would also find
  // Tag50.
  for (int i = 0; i < 60; ++i) {
    exec("INSERT INTO nb_tags (slug, name) VALUES ('t" + std::to_string(i) + "', 'Tag" +
         std::to_string(i) + "x')");
  }
  const std::string cookie = cookieOf(admin_);
  // With no page size in the query a page holds 50 rows, here Tag0 to Tag49.
  http::Response first = page("/admin/tags", cookie);
  EXPECT_TRUE(has(first, "Tag0x"));
  EXPECT_TRUE(has(first, "Tag49x"));
  EXPECT_FALSE(has(first, "Tag50x"));
  // The link carries the page size along, so moving on does not change it. The ampersand is
  // escaped, as it stands in an HTML attribute.
  EXPECT_TRUE(has(first, "page=2&amp;page_size=50"));
  // With 20 rows to a page, the second one starts at Tag20 and Tag19 is the last of the first.
  http::Response second = page("/admin/tags", cookie, "page=2&page_size=20");
  EXPECT_TRUE(has(second, "Tag20x"));
  EXPECT_FALSE(has(second, "Tag19x"));
  // A page past the end shows the last one. Sixty rows make two pages of 50, so Tag59 is there.
  http::Response beyond = page("/admin/tags", cookie, "page=99");
  EXPECT_TRUE(has(beyond, "Tag59x"));
}

TEST_F(TaxonomyTest, ActionsNeedTheTokenAndAPost) {
  // The third argument leaves out the token. The form is otherwise valid, so the 403 comes from
  // the token alone.
  Reply no_token = api("board", {{"name", {"Sneaky"}}, {"category_id", {"1"}}}, false);
  EXPECT_EQ(no_token.code(), 403);
  // This request does carry the token, so the 405 is for the method. The counts below make sure
  // that neither request wrote its row before it was refused.
  Reply by_get = api("category", {{"name", {"Sneaky"}}}, true, "GET");
  EXPECT_EQ(by_get.code(), 405);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_boards WHERE name = 'Sneaky'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_categories WHERE name = 'Sneaky'"), 0);
}

}  // namespace
}  // namespace nb::console_test
