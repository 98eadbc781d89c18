// The public pages keep short-lived copies of a board's hottest posts, the featured list, the
// per-board post counts and a category's recent-post count. Through the real executable, each write that changes what a copy
// shows is seen on the very next view, well inside the copies' lifetime.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The part of `html` from `start` to the next `end`; "" when `start` is absent.
std::string between(const std::string& html, const std::string& start, const std::string& end) {
  const size_t from = html.find(start);
  if (from == std::string::npos) return "";
  const size_t to = html.find(end, from);
  return html.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

class FreshCopiesJourney : public MooringsSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MooringsSite::SetUp());
    guest_ = std::make_unique<Browser>(port_);
    ASSERT_NO_FATAL_FAILURE(signInMira());
  }

  // A live post of mira's in the board, written straight to the table (before any page has
  // been kept, so no copy can hide it).
  std::string storedPost(const std::string& title, int hot_score) {
    exec("INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, "
         "created_at, updated_at, hot_score) SELECT " + board_id_ + ", id, 'text', '" + title +
         "', '', 'Body.', 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP(), " + std::to_string(hot_score) +
         " FROM nb_users WHERE username = 'mira'");
    return std::to_string(count("SELECT MAX(id) FROM nb_posts"));
  }

  // A post mira publishes through the editor's API.
  std::string publishedPost(const std::string& title) {
    Value created = mira_->api("/api/v1/post", {{"title", title},
                                              {"body", "Published through the editor."},
                                              {"board_id", board_id_},
                                              {"post_type", "text"}});
    EXPECT_TRUE(created.value("success", false)) << created.dump();
    return std::to_string(created["data"].value("id", int64_t{0}));
  }

  void trashOwn(const std::string& post_id) {
    EXPECT_TRUE(mira_->api("/api/v1/post/delete", {{"id", post_id}}).value("success", false));
  }

  // The titles linked in a thread's hot-posts aside, as a guest sees them.
  std::string hotAside(const std::string& post_id) {
    HttpResult page = guest_->get("/topic/" + post_id);
    EXPECT_EQ(page.status, 200);
    return between(page.body, "class=\"aside-hot\"", "</ol>");
  }

  std::string featuredZone() {
    HttpResult page = guest_->get("/");
    EXPECT_EQ(page.status, 200);
    return between(page.body, "feed-featured-zone", "</section>");
  }

  // The last of the category page's four totals: its live posts of the last 14 days.
  int64_t recentCount() {
    HttpResult page = guest_->get("/category/harbour");
    EXPECT_EQ(page.status, 200);
    static const std::regex stats(
        R"(class="browse-stats">\s*(?:<span>\d+ [^<]*</span>\s*){3}<span>(\d+) )");
    std::smatch found;
    if (!std::regex_search(page.body, found, stats)) {
      ADD_FAILURE() << "no totals on the category page";
      return -1;
    }
    return std::stoll(found[1]);
  }

  // The first number of the match of `pattern` in `html`, -1 (and a failure) when absent.
  static int64_t numberIn(const std::string& html, const std::string& pattern,
                          const std::string& what) {
    std::smatch found;
    if (!std::regex_search(html, found, std::regex(pattern))) {
      ADD_FAILURE() << "no " << what;
      return -1;
    }
    return std::stoll(found[1]);
  }

  // Every place a guest sees the live posts of the category or of the board "moorings".
  struct PostCounts {
    int64_t index = -1;     // the category's line on /category
    int64_t category = -1;  // the category page's total
    int64_t board = -1;     // the board's line on the category page
    int64_t card = -1;      // the board card beside a thread of the board
    bool operator==(const PostCounts&) const = default;
    friend void PrintTo(const PostCounts& c, std::ostream* os) {
      *os << "{" << c.index << ", " << c.category << ", " << c.board << ", " << c.card << "}";
    }
  };
  PostCounts postCounts(const std::string& thread) {
    PostCounts counts;
    const std::string index = guest_->get("/category").body;
    counts.index = numberIn(between(index, "/category/harbour", "</li>"),
                            R"(· (\d+) )", "category line on /category");
    const std::string page = guest_->get("/category/harbour").body;
    counts.category = numberIn(page, R"(class="browse-stats">\s*<span>\d+ [^<]*</span>\s*<span>(\d+) )",
                               "category total");
    counts.board = numberIn(between(page, "/board/moorings", "</li>"), R"((\d+) [^<·]*·)",
                            "board line");
    counts.card = numberIn(between(guest_->get("/topic/" + thread).body, "class=\"aside-counts\"", "</p>"),
                           R"((\d+) ·)", "board card");
    return counts;
  }

  std::unique_ptr<Browser> guest_;  // made once the port is known
};

TEST_F(FreshCopiesJourney, TheHotPostsAsideFollowsEveryChangeToTheBoardsLivePosts) {
  const std::string thread = storedPost("Anchor", 1);
  const std::string buoy = storedPost("Buoy", 50);
  const std::string cove = storedPost("Cove", 40);
  std::string aside = hotAside(thread);
  ASSERT_NE(aside.find("Buoy"), std::string::npos) << aside;
  ASSERT_NE(aside.find("Cove"), std::string::npos) << aside;

  trashOwn(buoy);
  EXPECT_EQ(hotAside(thread).find("Buoy"), std::string::npos) << "trashed by its author";

  ASSERT_TRUE(consoleCall("post", {{"post_id", cove}, {"op", "hide"}}));
  EXPECT_EQ(hotAside(thread).find("Cove"), std::string::npos) << "hidden by the console";
  ASSERT_TRUE(consoleCall("post", {{"post_id", cove}, {"op", "restore"}}));
  EXPECT_NE(hotAside(thread).find("Cove"), std::string::npos) << "restored";

  publishedPost("Dinghy");
  EXPECT_NE(hotAside(thread).find("Dinghy"), std::string::npos) << "published";
}

// Each local write that changes which posts are live shows in every post count on the next view.
TEST_F(FreshCopiesJourney, PostCountsFollowEveryWriteThatChangesTheLivePosts) {
  ASSERT_TRUE(consoleCall("board", {{"name", "Jetty"},
                                    {"category_id", std::to_string(count(
                                        "SELECT id FROM nb_categories WHERE slug = 'harbour'"))}}));
  const std::string jetty = std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'jetty'"));
  exec("INSERT INTO nb_board_mods (board_id, user_id) SELECT b.id, u.id FROM nb_boards b, "
       "nb_users u WHERE b.slug IN ('moorings', 'jetty') AND u.username = 'mira'");
  const std::string thread = storedPost("Anchor", 1);
  ASSERT_EQ(postCounts(thread), (PostCounts{1, 1, 1, 1}));  // now kept for their lifetime

  std::string post;
  const auto editPost = [&](const std::string& board) {
    return mira_->api("/api/v1/post/update", {{"id", post},
                                              {"title", "Tide tables"},
                                              {"body", "Published through the editor."},
                                              {"board_id", board},
                                              {"post_type", "text"}});
  };
  const auto removeReported = [&]() {
    exec("INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, created_at) "
         "SELECT id, 'post', " + post + ", 'spam', UNIX_TIMESTAMP() FROM nb_users "
         "WHERE username = 'mira'");
    const std::string report = std::to_string(count("SELECT MAX(id) FROM nb_reports"));
    return mira_->api("/api/v1/mod/report", {{"id", report}, {"action", "remove"}});
  };
  struct Write {
    const char* what;
    std::function<Value()> run;
    PostCounts after;  // category line, category total, board line, board card
  };
  const std::vector<Write> writes = {
      {"a new post",
       [&] {
         post = publishedPost("Tide tables");
         return Value{{"success", !post.empty() && post != "0"}};
       },
       {2, 2, 2, 2}},
      {"the author trashes it",
       [&] { return mira_->api("/api/v1/post/delete", {{"id", post}}); }, {1, 1, 1, 1}},
      {"the author restores it",
       [&] { return mira_->api("/api/v1/post/batch", {{"op", "restore"}, {"ids", post}}); },
       {2, 2, 2, 2}},
      {"the author moves it to another board", [&] { return editPost(jetty); }, {2, 2, 1, 1}},
      {"a moderator moves it back from the feed",
       [&] {
         return mira_->api("/api/v1/mod/feed-batch",
                           {{"op", "move"}, {"ids", post}, {"board_id", board_id_}});
       },
       {2, 2, 2, 2}},
      {"a report removes it", removeReported, {1, 1, 1, 1}},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.what);
    Value answer = write.run();
    ASSERT_TRUE(answer.value("success", false)) << answer.dump();
    EXPECT_EQ(postCounts(thread), write.after);
  }

  // A scheduled post goes live when the publishing worker next runs (25 s after the start,
  // then every minute).
  exec("INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, "
       "created_at, updated_at, publish_at) SELECT " + board_id_ + ", id, 'text', 'Spring tide', "
       "'', 'Body.', 2, UNIX_TIMESTAMP(), UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users "
       "WHERE username = 'mira'");
  for (int waited = 0; waited < 100 && count("SELECT COUNT(*) FROM nb_posts WHERE status = 2"); ++waited) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE status = 2"), 0) << "not published";
  EXPECT_EQ(postCounts(thread), (PostCounts{2, 2, 2, 2})) << "a scheduled post went live";
}

// The side panel of the feed and browsing pages counts each board's posts of the last 14 days
// from a kept copy: the member who changes the board's live posts sees the new count on his
// very next view of either page.
TEST_F(FreshCopiesJourney, TheSidePanelFollowsItsWritersNextView) {
  ASSERT_TRUE(consoleCall("board", {{"name", "Jetty"},
                                    {"category_id", std::to_string(count(
                                        "SELECT id FROM nb_categories WHERE slug = 'harbour'"))}}));
  const std::string jetty = std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'jetty'"));
  exec("INSERT INTO nb_board_mods (board_id, user_id) SELECT b.id, u.id FROM nb_boards b, "
       "nb_users u WHERE b.slug IN ('moorings', 'jetty') AND u.username = 'mira'");
  storedPost("Anchor", 1);
  // The moorings line of the panel, on the home page and on the jetty's page, as mira sees it.
  const auto panelCounts = [&] {
    const auto line = [&](const std::string& path, const std::string& panel) {
      HttpResult page = mira_->get(path);
      EXPECT_EQ(page.status, 200) << path;
      return numberIn(between(between(page.body, panel, "</aside>"), "/board/moorings", "</li>"),
                      R"(class="muted">(\d+)<)", "moorings line on " + path);
    };
    return std::make_pair(line("/", "class=\"feed-aside\""),
                          line("/board/jetty", "class=\"browse-aside\""));
  };
  ASSERT_EQ(panelCounts(), std::make_pair(int64_t{1}, int64_t{1}));  // now kept for its lifetime

  std::string post;
  struct Write {
    const char* what;
    std::function<Value()> run;
    int64_t after;
  };
  const std::vector<Write> writes = {
      {"mira publishes",
       [&] {
         post = publishedPost("Tide tables");
         return Value{{"success", !post.empty() && post != "0"}};
       },
       2},
      {"she trashes it", [&] { return mira_->api("/api/v1/post/delete", {{"id", post}}); }, 1},
      {"she restores it",
       [&] { return mira_->api("/api/v1/post/batch", {{"op", "restore"}, {"ids", post}}); }, 2},
      {"she moves it to the jetty as its moderator",
       [&] {
         return mira_->api("/api/v1/mod/feed-batch",
                           {{"op", "move"}, {"ids", post}, {"board_id", jetty}});
       },
       1},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.what);
    Value answer = write.run();
    ASSERT_TRUE(answer.value("success", false)) << answer.dump();
    EXPECT_EQ(panelCounts(), std::make_pair(write.after, write.after));
  }
}

TEST_F(FreshCopiesJourney, AFeaturedPostLeavesTheHomePageWithItsBoardAndComesBack) {
  const std::string post = storedPost("Lighthouse", 5);
  ASSERT_TRUE(consoleCall("featured", {{"post_id", post}, {"on", "1"}}));
  ASSERT_NE(featuredZone().find("Lighthouse"), std::string::npos);

  ASSERT_TRUE(consoleCall("board/hide", {{"id", board_id_}, {"hide", "1"}}));
  EXPECT_EQ(featuredZone().find("Lighthouse"), std::string::npos) << "the board is hidden";
  ASSERT_TRUE(consoleCall("board/hide", {{"id", board_id_}, {"hide", "0"}}));
  EXPECT_NE(featuredZone().find("Lighthouse"), std::string::npos) << "the board is shown again";
}

TEST_F(FreshCopiesJourney, TheCategorysRecentCountFollowsNewAndRemovedPosts) {
  storedPost("Harbour wall", 1);
  ASSERT_EQ(recentCount(), 1);
  const std::string post = publishedPost("Tide tables");
  EXPECT_EQ(recentCount(), 2) << "a new post";
  trashOwn(post);
  EXPECT_EQ(recentCount(), 1) << "a post in the trash";
}

}  // namespace
}  // namespace nb::journey
