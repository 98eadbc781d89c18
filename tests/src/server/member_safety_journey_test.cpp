// What members may and may not do to the site through the real executable: many members
// voting at once all succeed and the counters equal the votes; sign-in forms sent from another
// site are refused; titles hold no control characters; content members cannot see takes no
// votes or reports; and a console whose password change is pending writes nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Runs a live server and drives it over HTTP, then compares its answers with rows read straight
// from the database. SetUp has the server running before each test body; the tests then sign
// members in with members() and place content with post() and comment(), which write to the tables
// directly and so bypass the site's own checks and counters. Burst tests hold their threads at a
// shared atomic count until all have arrived, join them, and only then look at answers and rows.
// The remaining tests send requests one by one and compare error codes or messages.
class MemberSafetyJourney : public RunningSite {
 protected:
  void SetUp() override {
    // A fatal assertion inside a called function leaves only that function, so both calls are
    // wrapped: a failed base set-up ends here instead of going on to start a server on a half-made
    // site.
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // The prefix matters: post() and comment() look their author up as 'voter0', so a test must call
  // members() before either of them.
  std::vector<std::unique_ptr<Browser>> members(int n) { return signedInMembers("voter", n); }

  // A post in the lounge by the first voter, with `status` (1 live, 2 scheduled, 0 trash).
  std::string post(int status, const std::string& title = "A harbour story") {
    // The author's id comes from the SELECT in the same statement. If 'voter0' does not exist the
    // SELECT yields no row, nothing is inserted and no SQL error is raised.
    exec("INSERT INTO nb_posts (board_id, user_id, title, body, status, created_at, updated_at) "
         "SELECT 1, id, '" + title + "', 'Tide tables and ropes.', " + std::to_string(status) +
         ", UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE username = 'voter0'");
    // The highest id is the new post only while nothing else inserts posts, so call this before
    // any threads start.
    return std::to_string(count("SELECT MAX(id) FROM nb_posts"));
  }

  // Only the comment row is written; the post's comment_count stays as it was. A test that cares
  // about that counter has to set it itself.
  std::string comment(const std::string& post_id, int status) {
    exec("INSERT INTO nb_comments (post_id, user_id, body, status, created_at) SELECT " + post_id +
         ", id, 'Aye.', " + std::to_string(status) +
         ", UNIX_TIMESTAMP() FROM nb_users WHERE username = 'voter0'");
    return std::to_string(count("SELECT MAX(id) FROM nb_comments"));
  }
};

// Fifty first votes on one post and on one comment at the same moment: the database may pick
// deadlock victims, but every member is answered success and the counters equal the rows.
TEST_F(MemberSafetyJourney, ABurstOfVotesAllSucceedAndCountersEqualTheRows) {
  constexpr int kVoters = 50;
  // Signing in comes first because post() and comment() need voter0 to exist.
  std::vector<std::unique_ptr<Browser>> voters = members(kVoters);
  const std::string post_id = post(1);
  const std::string comment_id = comment(post_id, 1);
  // comment() left the counter alone, so it is set by hand to match the one live comment.
  exec("UPDATE nb_posts SET comment_count = 1 WHERE id = " + post_id);

  // Two separate bursts, the post first and then the comment, with the same fifty members each
  // voting +1 on both.
  for (const auto& [type, id] : {std::pair{"post", post_id}, std::pair{"comment", comment_id}}) {
    SCOPED_TRACE(type);
    // Declared inside the loop so that the second burst starts from zero again; a leftover count
    // of 50 would let its threads through without waiting.
    std::atomic<int> ready{0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kVoters; ++i) {
      // The index is captured by value because the loop goes on changing i while earlier threads
      // run. The rest can be captured by reference since the threads are joined before those
      // variables go out of scope.
      threads.emplace_back([&, i] {
        Browser& voter = *voters[i];
        // A start line: each thread adds itself and spins until the count reaches 50, so the last
        // arrival releases them all. Without it the first votes could be finished before the last
        // threads exist, and nothing would collide.
        ++ready;
        while (ready.load() < kVoters) std::this_thread::yield();
        Value answer = parsed(voter.postForm(
            "/api/v1/vote",
            {{"target_type", type}, {"target_id", id}, {"value", "1"}, {"_csrf", voter.csrf()}}));
        // A missing "success" field reads as false, so an answer of an unexpected shape lowers the
        // total and fails the test.
        if (answer.value("success", false)) ++succeeded;
      });
    }
    // Every request must have been answered before the rows are counted.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), kVoters);
    // Checks the stored votes apart from the answers: a vote answered success but not stored shows
    // up here.
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM nb_votes WHERE value = 1 AND target_type = '") +
                    type + "' AND target_id = " + id),
              kVoters);
  }
  // Fifty votes of +1 and none against give 50 for both columns. Two updates that overwrote each
  // other would leave 49 or less although all fifty vote rows exist.
  Value counters =
      row("SELECT score, upvote_count FROM nb_posts WHERE id = " + post_id);
  EXPECT_EQ(AsInt64(counters["score"]), kVoters);
  EXPECT_EQ(AsInt64(counters["upvote_count"]), kVoters);
  EXPECT_EQ(count("SELECT score FROM nb_comments WHERE id = " + comment_id), kVoters);
}

// Every other write that changes a row and a counter, by many members at the same moment: each
// member is answered success (deadlock victims are retried, never answered "Server error"),
// and afterwards the counters equal their rows.
TEST_F(MemberSafetyJourney, BurstsOfEveryCountedWriteAllSucceedAndCountersEqualTheRows) {
  constexpr int kMembers = 30;
  std::vector<std::unique_ptr<Browser>> crowd = members(kMembers);
  // The shared post and comment belong to a user outside the crowd. They are inserted without
  // raising their author's counters, so if voter0 owned them his post_count would be 0 against one
  // live post and the member check below would fail. The name must therefore not begin with
  // 'voter'.
  exec("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
       "created_at) VALUES ('seeder', '', 'x', 'Seeder', 'seeder', 1, 1)");
  exec("INSERT INTO nb_posts (board_id, user_id, title, body, status, created_at, updated_at) "
       "SELECT 1, id, 'The harbour log', 'Tide tables and ropes.', 1, UNIX_TIMESTAMP(), "
       "UNIX_TIMESTAMP() FROM nb_users WHERE username = 'seeder'");
  const std::string post_id = std::to_string(count("SELECT MAX(id) FROM nb_posts"));
  exec("INSERT INTO nb_comments (post_id, user_id, body, status, created_at) SELECT " + post_id +
       ", id, 'Aye.', 1, UNIX_TIMESTAMP() FROM nb_users WHERE username = 'seeder'");
  const std::string comment_id = std::to_string(count("SELECT MAX(id) FROM nb_comments"));
  // The comments case compares this counter with the live rows, so the seeded comment has to be
  // counted: 1 now, 31 after thirty more.
  exec("UPDATE nb_posts SET comment_count = 1 WHERE id = " + post_id);
  // Finds the post that member i published in the earlier posts case. The title is matched whole,
  // so 'Burst post 1' does not also find 'Burst post 12'.
  auto own_post = [&](int i) {
    return std::to_string(
        count("SELECT id FROM nb_posts WHERE title = 'Burst post " + std::to_string(i) + "'"));
  };

  // Counters of the crowd's own rows that differ from the rows.
  const std::string member_counts_off =
      "SELECT COUNT(*) FROM nb_users u WHERE u.username LIKE 'voter%' AND ("
      "u.post_count <> (SELECT COUNT(*) FROM nb_posts p WHERE p.user_id = u.id AND p.status = 1) "
      "OR u.comment_count <> (SELECT COUNT(*) FROM nb_comments c WHERE c.user_id = u.id AND "
      "c.status = 1))";
  // One kind of write: fields builds the form for member i, rows counts what the burst stored, and
  // counters_off counts the rows whose counter disagrees, so it must come out as 0. Cases with no
  // counter to compare use "SELECT 0".
  struct Case {
    std::string name;
    std::string path;
    std::function<Fields(int)> fields;
    std::string rows;  // the rows the burst made
    int64_t expected_rows;
    std::string counters_off;
  };
  // The order counts, since all cases share one database: the deletions need the posts made by the
  // case before them. As an example of the counter check, thirty comment votes of -1 must leave a
  // score of -30, the sum of the vote values.
  const std::vector<Case> cases = {
      {"comment votes", "/api/v1/vote",
       [&](int) { return Fields{{"target_type", "comment"}, {"target_id", comment_id}, {"value", "-1"}}; },
       "SELECT COUNT(*) FROM nb_votes WHERE target_type = 'comment' AND value = -1", kMembers,
       "SELECT COUNT(*) FROM nb_comments c WHERE c.score <> (SELECT COALESCE(SUM(v.value), 0) "
       "FROM nb_votes v WHERE v.target_type = 'comment' AND v.target_id = c.id)"},
      {"favourites", "/api/v1/favorite", [&](int) { return Fields{{"post_id", post_id}}; },
       "SELECT COUNT(*) FROM nb_favorites WHERE post_id = " + post_id, kMembers,
       "SELECT COUNT(*) FROM nb_posts p WHERE p.favorite_count <> "
       "(SELECT COUNT(*) FROM nb_favorites f WHERE f.post_id = p.id)"},
      {"subscriptions", "/api/v1/subscribe", [&](int) { return Fields{{"board_id", "1"}}; },
       "SELECT COUNT(*) FROM nb_subscriptions WHERE board_id = 1", kMembers, "SELECT 0"},
      {"comments", "/api/v1/comment",
       [&](int i) {
         // The numbered body sets these comments apart from the seeded 'Aye.', so the row count is
         // exactly thirty.
         return Fields{{"post_id", post_id}, {"parent_id", "0"},
                       {"body", "Burst comment " + std::to_string(i)}};
       },
       "SELECT COUNT(*) FROM nb_comments WHERE body LIKE 'Burst comment%'", kMembers,
       "SELECT COUNT(*) FROM nb_posts p WHERE p.comment_count <> (SELECT COUNT(*) FROM "
       "nb_comments c WHERE c.post_id = p.id AND c.status = 1)"},
      {"reports", "/api/v1/report",
       [&](int) {
         return Fields{{"target_type", "post"}, {"target_id", post_id}, {"reason", "spam"},
                       {"detail", "an advert"}};
       },
       "SELECT COUNT(*) FROM nb_reports WHERE target_id = " + post_id, kMembers, "SELECT 0"},
      {"posts with a shared new tag", "/api/v1/post",
       [&](int i) {
         // Every title is unique, so that own_post() can find each member's post again.
         const std::string title = "Burst post " + std::to_string(i);
         // All thirty posts carry the tag squall, which is new, plus one of their own such as
         // gust7, so thirty requests try to create the same tag together. The check adds the slugs
         // stored more than once to the posts that do not have exactly two tags; the sum is 0 only
         // if both are.
         return Fields{{"title", title},
                       {"body", "A body that is long enough to publish, " + title},
                       {"board_id", "1"},
                       {"post_type", "text"},
                       {"tags", "squall, gust" + std::to_string(i)}};
       },
       "SELECT COUNT(*) FROM nb_posts WHERE title LIKE 'Burst post%' AND status = 1", kMembers,
       "SELECT (SELECT COUNT(*) FROM (SELECT slug FROM nb_tags GROUP BY slug "
       "HAVING COUNT(*) > 1) d) + (SELECT COUNT(*) FROM nb_posts p WHERE p.title LIKE "
       "'Burst post%' AND (SELECT COUNT(*) FROM nb_post_tags t WHERE t.post_id = p.id) <> 2)"},
      {"post deletions", "/api/v1/post/delete", [&](int i) { return Fields{{"id", own_post(i)}}; },
       "SELECT COUNT(*) FROM nb_posts WHERE title LIKE 'Burst post%' AND status = 0", kMembers,
       "SELECT COUNT(*) FROM nb_post_tags t JOIN nb_posts p ON p.id = t.post_id "
       "WHERE t.status <> p.status"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The forms are finished on the main thread before the burst, because own_post() queries the
    // database. The threads then have nothing to do but send.
    std::vector<Fields> requests;
    for (int i = 0; i < kMembers; ++i) {
      requests.push_back(c.fields(i));
      // Each token comes from the browser that will send the form, so index i must mean the same
      // member in crowd, requests and failures.
      requests.back().emplace_back("_csrf", crowd[i]->csrf());
    }
    std::atomic<int> ready{0};
    // One slot for each member, sized beforehand, lets the threads write their results without a
    // lock.
    std::vector<std::string> failures(kMembers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kMembers; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kMembers) std::this_thread::yield();
        HttpResult res = crowd[i]->postForm(c.path, requests[i]);
        // The slot stays empty on success; otherwise it keeps the transport error and the body, so
        // the assertion below prints what went wrong for that member.
        if (!parsed(res).value("success", false)) failures[i] = res.error + res.body;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kMembers; ++i) EXPECT_EQ(failures[i], "") << "member " << i;
    EXPECT_EQ(count(c.rows), c.expected_rows);
    EXPECT_EQ(count(c.counters_off), 0);
    // Checked after every case, not just at the end, so the trace names the write that put a
    // member's counter off. After the deletions it also requires each post_count to have gone down
    // again.
    EXPECT_EQ(count(member_counts_off), 0);
  }
}

// Another site's page cannot sign a visitor in (or register, or reset) under an account of its
// choosing: such forms are refused before any check, whatever they carry.
TEST_F(MemberSafetyJourney, SignInFormsFromAnotherSiteAreRefused) {
  // The port belongs to the origin: the case with port 1 on the same host counts as another site.
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  // A case not marked refused still does not sign anyone in; it only has to get past the origin
  // check and fail for some other reason.
  struct Case {
    const char* path;
    HeaderList headers;
    bool refused;
  };
  // Covers both headers, since a request may carry only a Referer. Browsers send the Origin "null"
  // for pages with an opaque origin, such as a sandboxed frame, so it must not pass as the site's
  // own. A request with neither header is let through to the ordinary checks.
  const std::vector<Case> cases = {
      {"/api/v1/login", {{"Origin", "https://evil.example"}}, true},
      {"/api/v1/login", {{"Origin", "null"}}, true},
      {"/api/v1/login", {{"Referer", "https://evil.example/page"}}, true},
      {"/api/v1/admin/login", {{"Origin", "http://127.0.0.1:1"}}, true},
      {"/api/v1/register", {{"Origin", "https://evil.example"}}, true},
      {"/api/v1/reset", {{"Origin", "https://evil.example"}}, true},
      {"/api/v1/reset/confirm", {{"Referer", "http://evil.example/"}}, true},
      {"/api/v1/login", {{"Origin", own}}, false},
      {"/api/v1/login", {{"Referer", own + "/login?next=%2F"}}, false},
      {"/api/v1/login", {}, false},
  };
  for (const Case& c : cases) {
    // A new browser for each case, so no cookie from an earlier one can affect the answer.
    Browser visitor(port_);
    HeaderList headers = c.headers;
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    HttpResult res = visitor.request("POST", c.path, headers);
    Value answer = parsed(res);
    SCOPED_TRACE(std::string(c.path) + " " + res.body);
    // No credentials are sent, so success is wrong in every case, same site or not. The next check
    // is the one that tells the two kinds apart.
    EXPECT_FALSE(answer.value("success", true));
    // Works both ways: 403 is required when the case is marked refused and forbidden when it is
    // not.
    EXPECT_EQ(answer.value("error_code", 0) == 403, c.refused);
  }
}

// Titles are one line of text: control characters are refused, not stored and sent raw.
TEST_F(MemberSafetyJourney, TitlesWithControlCharactersAreRefused) {
  std::vector<std::unique_ptr<Browser>> authors = members(1);
  Browser& author = *authors[0];
  // The first title is given its length, 18, because building it from the literal alone would stop
  // at the NUL and send the harmless title "Nul". The last one holds U+0085, a control character
  // that takes two bytes in UTF-8, so a check of single bytes below 0x20 would miss it.
  for (const std::string& title : {std::string("Nul\0inside a title", 18), std::string("Bell\x07 ring"),
                                  std::string("Two\nlines here"), std::string("Esc \x1b[31m red"),
                                  std::string("C1 \xC2\x85 next line")}) {
    Value answer = author.api("/api/v1/post", {{"title", title},
                                               {"body", "A body long enough to be a post body."},
                                               {"board_id", "1"},
                                               {"post_type", "text"}});
    EXPECT_FALSE(answer.value("success", true)) << answer.dump();
    EXPECT_EQ(answer.value("error_code", 0), 400);
  }
  // Counts the whole table, so it has to run before the valid post below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts"), 0);
  // Body, board and type are the same as in the refused posts, which shows that the title alone
  // caused the 400. Spaces around a title are no reason to refuse it.
  Value fine = author.api("/api/v1/post", {{"title", "  A plain title  "},
                                           {"body", "A body long enough to be a post body."},
                                           {"board_id", "1"},
                                           {"post_type", "text"}});
  EXPECT_TRUE(fine.value("success", false)) << fine.dump();
}

// Trashed and scheduled posts, and comments that are trashed or under a trashed post, take no
// votes and no reports; live ones do.
TEST_F(MemberSafetyJourney, ContentMembersCannotSeeTakesNoVotesOrReports) {
  std::vector<std::unique_ptr<Browser>> people = members(2);
  // The second member acts while voter0 is the author, so the refusals cannot come from a rule
  // about one's own content.
  Browser& member = *people[1];
  const std::string live = post(1);
  const std::string trashed = post(0);
  const std::string scheduled = post(2);
  // The two comments differ: the first is itself trashed under a live post, the second is live but
  // its post is trashed. The last id belongs to no post at all and must get the same 404, so the
  // answer does not reveal that hidden content exists.
  const std::vector<std::pair<std::string, std::string>> hidden = {
      {"post", trashed},
      {"post", scheduled},
      {"comment", comment(live, 0)},
      {"comment", comment(trashed, 1)},
      {"post", "99999"},
  };
  for (const auto& [type, id] : hidden) {
    SCOPED_TRACE(type + " " + id);
    Value vote = member.api("/api/v1/vote", {{"target_type", type}, {"target_id", id}, {"value", "1"}});
    EXPECT_EQ(vote.value("error_code", 0), 404) << vote.dump();
    Value report = member.api("/api/v1/report",
                              {{"target_type", type}, {"target_id", id}, {"reason", "spam"}});
    EXPECT_EQ(report.value("error_code", 0), 404) << report.dump();
  }
  // Whole-table counts, valid only before the live votes and reports below are made.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports"), 0);

  const std::string live_comment = comment(live, 1);
  // The counterpart: the same member sends the same forms for visible content and succeeds, so the
  // 404s above were not caused by the forms or the member.
  for (const auto& [type, id] : {std::pair{"post", live}, std::pair{"comment", live_comment}}) {
    EXPECT_TRUE(member.api("/api/v1/vote", {{"target_type", type}, {"target_id", id}, {"value", "1"}})
                    .value("success", false));
    EXPECT_TRUE(member.api("/api/v1/report",
                           {{"target_type", type}, {"target_id", id}, {"reason", "spam"}})
                    .value("success", false));
  }
}

// One member sending the same report ten times at once makes one report: the first is
// answered success and every other one is refused as a repeated report.
TEST_F(MemberSafetyJourney, ABurstOfOneMembersReportsOfOneCommentStoresOneReport) {
  constexpr int kTries = 10;
  std::vector<std::unique_ptr<Browser>> people = members(1);
  const std::string comment_id = comment(post(1), 1);
  // One member's session in ten connections.
  std::vector<std::unique_ptr<Browser>> tabs;
  for (int i = 0; i < kTries; ++i) {
    tabs.push_back(std::make_unique<Browser>(port_));
    // Copying the session cookie makes the server see one member, while each thread still has a
    // browser of its own to send with.
    tabs.back()->setCookie("nb_user_sid", people.front()->cookie("nb_user_sid"));
  }
  std::atomic<int> ready{0};
  std::vector<Value> answers(kTries);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTries; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kTries) std::this_thread::yield();
      // The tabs were given only the cookie, so the token that goes with the session is read from
      // the member's first browser.
      answers[i] = parsed(tabs[i]->postForm("/api/v1/report", {{"target_type", "comment"},
                                                               {"target_id", comment_id},
                                                               {"reason", "spam"},
                                                               {"_csrf", people[0]->csrf()}}));
    });
  }
  for (std::thread& thread : threads) thread.join();
  int accepted = 0;
  for (const Value& answer : answers) {
    // Reading a field needs a JSON object, so an answer that is anything else stops the test here.
    ASSERT_TRUE(answer.is_object());
    if (answer.value("success", false)) {
      ++accepted;
    } else {
      EXPECT_EQ(answer.value("error_code", 0), 429) << answer.dump();
    }
  }
  // Both checks are needed: the first catches a second success for a report that was not stored,
  // the second a repeated row behind a refusal.
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports WHERE target_type = 'comment' AND target_id = " +
                  comment_id),
            1);
}

// Until the administrator has chosen a new password, no console write runs: not the API, not
// the logo and favicon uploads, not the schema, upgrade or IP-database actions.
TEST_F(MemberSafetyJourney, APendingPasswordChangeBlocksEveryConsoleWrite) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  // Set after the console was opened, so the block has to apply to a session that already exists
  // and not just at the next sign-in.
  exec("UPDATE nb_admins SET must_change = 1");
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 33);
  const std::vector<std::string> paths = {
      "/api/v1/admin/logo-upload", "/api/v1/admin/favicon", "/api/admin/favicon",
      "/admin/schema-migrate",     "/admin/ota-download",    "/admin/ota-delete",
      "/admin/ipgeo-download",     "/admin/ipgeo-download-dismiss", "/api/v1/admin/settings",
  };
  // Every path gets the same upload form with a valid token, so a 403 cannot be put down to a
  // missing one.
  for (const std::string& path : paths) {
    HttpResult res = op.postFile(path, {{"_csrf", token}, {"clear", "1"}}, "file", "a.png", png);
    SCOPED_TRACE(path + ": " + res.body);
    Value answer = parsed(res);
    EXPECT_EQ(answer.value("error_code", 0), 403);
  }
  // Opening a console page is not answered with an error but sent on to the password page. The
  // test reads the redirect itself, so it is not followed.
  HttpResult page = op.get("/admin/settings");
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.header("Location"), "/admin/password");
}

// A name that could pass for another member's, or that slips letters of another script in
// among its own, is refused wherever a name is set: registration and its availability check,
// the profile page and the console's member editor, each refusal naming the field. Names in
// one script, accented or Chinese, and a member's own name saved again, go through.
TEST_F(MemberSafetyJourney, NamesThatLookLikeAnotherMembersAreRefused) {
  // SetUp has already started the server, so it is stopped and started again to run with
  // registration open.
  exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  auto voters = members(1);
  Browser& voter = *voters.front();
  exec("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
       "created_at) VALUES ('papa', '', 'x', 'papa', 'papa_page', 1, 1)");
  // Four Cyrillic letters that look like "papa" but share no byte with it, so a plain comparison
  // would find no match. The name is all in one script, which is why the look-alike message is
  // expected and not the one about mixed scripts.
  const std::string cyrillic_papa = "\u0440\u0430\u0440\u0430";  // рара
  // One Cyrillic letter followed by Latin ones. This test creates no member called Alice, so the
  // mixing alone must be enough for a refusal.
  const std::string mixed_scripts = "\u0410lice";                  // Cyrillic А
  const std::string username_lookalike =
      "This user name looks too much like another member's user name.";
  const std::string username_mixed =
      "This user name mixes writing systems in a way that could mislead: please write it in one "
      "script.";

  // Numbers the e-mail addresses, counting refused tries too, so no registration can fail because
  // its address was used before.
  int registrations = 0;
  auto registering = [&](const std::string& username) {
    // Each try uses a new browser and a newly solved captcha, so a registration that succeeds
    // leaves no session behind for the next.
    Browser guest(port_);
    Fields fields = guest.solvedCaptcha();
    fields.insert(fields.end(), {{"username", username},
                                 {"email", fmt::format("new{}@example.com", ++registrations)},
                                 {"password", "member-pass-1"},
                                 {"password_confirm", "member-pass-1"},
                                 {"conduct", "1"}});
    return parsed(guest.postForm("/api/v1/register", fields));
  };
  Value refused = registering(cyrillic_papa);
  EXPECT_FALSE(refused.value("success", true)) << refused.dump();
  EXPECT_EQ(refused.value("message", ""), username_lookalike) << refused.dump();
  refused = registering(mixed_scripts);
  EXPECT_EQ(refused.value("message", ""), username_mixed) << refused.dump();
  // The availability check must agree with registration itself, down to the same message, and is
  // asked here without a captcha.
  Value checked = parsed(Browser(port_).postForm(
      "/api/v1/register/check", {{"field", "username"}, {"value", cyrillic_papa}}));
  EXPECT_FALSE(checked["data"].value("available", true)) << checked.dump();
  EXPECT_EQ(checked.value("message", ""), username_lookalike) << checked.dump();
  Value chinese = registering("张伟");
  EXPECT_TRUE(chinese.value("success", false)) << chinese.dump();

  const std::string csrf = voter.session().value("csrf", "");
  // Only the display name varies between calls; the other fields stay the same so that they cannot
  // cause a refusal.
  auto savingProfile = [&](const std::string& display_name) {
    return parsed(voter.postForm("/api/v1/profile", {{"display_name", display_name},
                                                     {"bio", ""},
                                                     {"profile_slug", "voter0"},
                                                     {"_csrf", csrf}}));
  };
  Value profile = savingProfile(cyrillic_papa);
  EXPECT_EQ(profile.value("message", ""),
            "This display name looks too much like another member's display name.")
      << profile.dump();
  // Differs from the member's own name by a single letter, yet the mixed-script message is
  // expected.
  profile = savingProfile("v\u043eter0");  // Cyrillic о
  EXPECT_EQ(profile.value("message", ""),
            "This display name mixes writing systems in a way that could mislead: please write "
            "it in one script.")
      << profile.dump();
  profile = savingProfile("voter0");
  EXPECT_TRUE(profile.value("success", false)) << "its own name again: " << profile.dump();
  // Accented Latin letters are still one script. This save changes the stored display name, and
  // the console edits below send it back as his current one.
  profile = savingProfile("Zoë Müller");
  EXPECT_TRUE(profile.value("success", false)) << profile.dump();

  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  const std::string voter_id =
      std::to_string(count("SELECT id FROM nb_users WHERE username = 'voter0'"));
  // The editor's form carries gid as well, so the member's present value is read and returned
  // unchanged.
  const std::string gid =
      std::to_string(count("SELECT gid FROM nb_users WHERE username = 'voter0'"));
  // Takes both names so that each call can change one and keep the other as stored, which shows
  // which field a refusal is about.
  auto savingMember = [&](const std::string& username, const std::string& display_name) {
    return parsed(op.postForm("/api/v1/admin/user/save", {{"id", voter_id},
                                                          {"username", username},
                                                          {"email", ""},
                                                          {"display_name", display_name},
                                                          {"gid", gid},
                                                          {"_csrf", token}}));
  };
  Value edited = savingMember(cyrillic_papa, "Zoë Müller");
  EXPECT_EQ(edited.value("message", ""), username_lookalike) << edited.dump();
  edited = savingMember("voter0", cyrillic_papa);
  EXPECT_EQ(edited.value("message", ""),
            "This display name looks too much like another member's display name.")
      << edited.dump();
  // With both names as they are stored, the member's own row must not count as somebody else's
  // look-alike.
  edited = savingMember("voter0", "Zoë Müller");
  EXPECT_TRUE(edited.value("success", false)) << edited.dump();
  // The refused display names must not have been stored by either route, the profile page or the
  // console.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name = '" + cyrillic_papa + "'"), 0);
}

}  // namespace
}  // namespace nb::journey
