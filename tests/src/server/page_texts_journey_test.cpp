// What the public pages write around their figures and times: a count of one takes the pack's
// form for one, and every <time> carries the moment it shows in ISO 8601 with its offset.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

// Each <time ...> tag of `html`.
std::vector<std::string> timeTags(const std::string& html) {
  static const std::regex tag(R"(<time\b[^>]*>)");
  std::vector<std::string> tags;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator();
       ++it) {
    tags.push_back(it->str());
  }
  return tags;
}

bool hasISODateTimeWithOffset(const std::string& tag) {
  static const std::regex datetime(
      R"re(\bdatetime="(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:Z|[+-](\d{2}):(\d{2}))")re");
  std::smatch found;
  if (!std::regex_search(tag, found, datetime)) return false;
  const int month = std::stoi(found[2]), day = std::stoi(found[3]), hour = std::stoi(found[4]);
  const int minute = std::stoi(found[5]), second = std::stoi(found[6]);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 &&
         second < 61 && (!found[7].matched || std::stoi(found[7]) <= 14);
}

class PageTextsJourney : public MooringsSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MooringsSite::SetUp());
    // One of each: a pinned post with a comment, a subscriber, an announcement; mira
    // moderates the board, so her thread view shows when the pin ends.
    exec("INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, "
         "created_at, updated_at, sticky, sticky_scope, sticky_until) SELECT " + board_id_ +
         ", id, 'text', 'Anchor', '', 'Body.', 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP(), 1, "
         "'board', UNIX_TIMESTAMP() + 86400 FROM nb_users WHERE username = 'mira'");
    post_id_ = std::to_string(count("SELECT MAX(id) FROM nb_posts"));
    exec("INSERT INTO nb_comments (post_id, user_id, body, status, created_at, updated_at) "
         "SELECT " + post_id_ + ", id, 'A comment.', 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP() "
         "FROM nb_users WHERE username = 'mira'");
    exec("UPDATE nb_posts SET comment_count = 1 WHERE id = " + post_id_);
    exec("UPDATE nb_users SET post_count = 1, comment_count = 1, karma = 1 "
         "WHERE username = 'mira'");
    exec("INSERT INTO nb_subscriptions (user_id, board_id, created_at) SELECT id, " + board_id_ +
         ", UNIX_TIMESTAMP() FROM nb_users WHERE username = 'mira'");
    exec("INSERT INTO nb_board_mods (board_id, user_id) SELECT " + board_id_ +
         ", id FROM nb_users WHERE username = 'mira'");
    exec("INSERT INTO nb_announcements (title, body, status, created_at) "
         "VALUES ('Tides', 'Spring tides ahead.', 1, UNIX_TIMESTAMP())");
    announcement_id_ = std::to_string(count("SELECT MAX(id) FROM nb_announcements"));
    ASSERT_NO_FATAL_FAILURE(signInMira());
  }

  // The page as mira sees it in `lang` (the site's own language is English).
  std::string page(const std::string& path, const std::string& lang = "en") {
    HttpResult result = mira_->get(lang == "en" ? path : path + "?lang=" + lang);
    EXPECT_EQ(result.status, 200) << path;
    return result.body;
  }

  std::string post_id_, announcement_id_;
};

TEST_F(PageTextsJourney, ACountOfOneTakesThePacksFormForOne) {
  struct Case {
    std::string path;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"/category", {"1 board · 1 post<"}},
      {"/category/harbour", {"1 board<", "1 post<", "1 subscriber<", "1 post · 1 subscriber<"}},
      {"/profile/mira", {"1 karma", "1 Post<", "1 Comment<"}},
  };
  for (const Case& c : cases) {
    const std::string html = page(c.path);
    for (const std::string& text : c.shown) {
      EXPECT_NE(html.find(text), std::string::npos) << c.path << " lacks \"" << text << "\"";
    }
    for (const char* plural : {"1 boards", "1 posts", "1 subscribers", "1 Posts", "1 Comments"}) {
      EXPECT_EQ(html.find(plural), std::string::npos) << c.path << " shows \"" << plural << "\"";
    }
  }
  // The Chinese pack's form for one is its only form.
  EXPECT_NE(page("/category/harbour", "zh-cn").find("1 篇帖子 · 1 位订阅者"), std::string::npos);

  // A server answer counting one.
  exec("INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, "
       "created_at, updated_at) SELECT " + board_id_ + ", id, 'text', 'Buoy', '', 'Body.', 1, "
       "UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE username = 'mira'");
  const std::string buoy = std::to_string(count("SELECT MAX(id) FROM nb_posts"));
  Value trashed = mira_->api("/api/v1/post/batch", {{"op", "delete"}, {"ids", buoy}});
  EXPECT_EQ(trashed.value("message", ""), "Deleted 1 post.") << trashed.dump();
  Value restored = mira_->api("/api/v1/post/batch", {{"op", "restore"}, {"ids", buoy}});
  EXPECT_EQ(restored.value("message", ""), "Restored 1 post.") << restored.dump();
}

TEST_F(PageTextsJourney, EveryTimeCarriesAnISODateTimeWithItsOffset) {
  struct Case {
    std::string path;
    size_t at_least;  // times the page shows
  };
  const std::vector<Case> cases = {
      {"/latest", 1},                              // a feed item
      {"/topic/" + post_id_, 3},                   // the post, its comment and the pin's end
      {"/profile/mira", 1},                        // joined
      {"/announcements", 1},                       // the list
      {"/announcements/" + announcement_id_, 1},  // one announcement
  };
  for (const Case& c : cases) {
    const std::vector<std::string> tags = timeTags(page(c.path));
    EXPECT_GE(tags.size(), c.at_least) << c.path;
    for (const std::string& tag : tags) {
      EXPECT_TRUE(hasISODateTimeWithOffset(tag)) << c.path << ": " << tag;
    }
  }
}

}  // namespace
}  // namespace nb::journey
