// The listing query over a real database: order, the live-post rule, the caller's condition,
// paging limits, row decoration and the block filter.
#include "site/listing/listing.h"

#include <iterator>
#include <map>
#include <vector>

#include "core/config/config.h"
#include "core/db/file_access_changes.h"
#include "posts/excerpts/excerpts.h"
#include "tests/src/site/listing/site_fixture.h"

namespace nb::site_test {
namespace {

// Calls the listing query directly, without a page around it, so order and content can be compared
// row by row.
class ListingTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    author_ = addUser("alice");
  }
  // The extra condition starts with " AND" because it continues the query's own conditions, and
  // args fill its question marks in order. The defaults give the first 20 rows with no condition.
  Rows list(std::string_view sort, bool sticky_first = false, int64_t limit = 20,
            int64_t offset = 0, std::string_view where = "", const Rows& args = {}) {
    return listPostsPaged(*app_, sort, sticky_first, limit, offset, where, args);
  }
  int64_t author_ = 0;
};

TEST_F(ListingTest, OrdersBySortKeyWithStickyFirstOnRequest) {
  // The values overlap on purpose: a and d share a creation time, b and d share both score and hot
  // score. Each sort therefore has a tie to settle.
  const int64_t a = addPost({.user = author_, .score = 5, .hot = 1, .created = 300});
  const int64_t b = addPost({.user = author_, .score = 9, .hot = 3, .created = 100});
  const int64_t c = addPost({.user = author_, .score = 1, .hot = 2, .created = 200, .sticky = 1});
  const int64_t d = addPost({.user = author_, .score = 9, .hot = 3, .created = 300});

  // Both d and a were created at 300; d was added later and has the higher id, so it goes first.
  EXPECT_EQ(ids(list("new")), (std::vector<int64_t>{d, a, c, b}));
  // Scores run 9, 9, 5, 1. Of the two nines, d (created 300) goes ahead of b (created 100).
  EXPECT_EQ(ids(list("top")), (std::vector<int64_t>{d, b, a, c}));
  EXPECT_EQ(ids(list("hot")), (std::vector<int64_t>{d, b, c, a}));
  // Sort keys are case-sensitive: anything unknown is the hot order.
  EXPECT_EQ(ids(list("NEW")), ids(list("hot")));
  // Only c is sticky, so it moves to the front while d, a and b keep the order they had without
  // it.
  EXPECT_EQ(ids(list("new", true)), (std::vector<int64_t>{c, d, a, b}));
}

TEST_F(ListingTest, ListsOnlyLivePostsWithAuthorAndBoard) {
  const int64_t off_board = addBoard("closed", 0);
  const int64_t live = addPost({.user = author_});
  addPost({.user = author_, .status = 0});
  addPost({.user = author_, .status = 2});
  addPost({.board = off_board, .user = author_});
  // No member has this id. The post must drop out of the list, not appear without an author; the
  // post below does the same for a missing board.
  addPost({.user = 999999});  // author row missing
  addPost({.board = 888888, .user = author_});
  // The caller's condition can narrow the list but not widen it: asking for the disabled board by
  // its id still gives nothing.
  EXPECT_TRUE(list("new", false, 20, 0, " AND p.board_id=?", {off_board}).empty());
  EXPECT_EQ(ids(list("new")), std::vector<int64_t>{live});
}

TEST_F(ListingTest, ExtraConditionTakesItsArgumentsBeforePaging) {
  const int64_t other = addBoard("other");
  const int64_t on_other = addPost({.board = other, .user = author_});
  addPost({.user = author_});
  const int64_t second = addPost({.board = other, .user = author_});
  // Both posts have the default creation time, so the higher id comes first.
  EXPECT_EQ(ids(list("new", false, 20, 0, " AND p.board_id=?", {other})),
            (std::vector<int64_t>{second, on_other}));
  // Two posts match, second and then on_other; offset 1 skips the first and limit 1 takes the
  // other. Were the caller's arguments bound after the paging numbers, the board id and the limit
  // would land in each other's places.
  EXPECT_EQ(ids(list("new", false, 1, 1, " AND p.board_id=? AND p.id>=?", {other, on_other})),
            std::vector<int64_t>{on_other});
}

TEST_F(ListingTest, LimitAndOffsetAreKeptInRange) {
  for (int i = 0; i < 55; ++i) addPost({.user = author_, .created = 1000 + i});
  // A limit outside 1 to 50 becomes the default 20 and is not cut to the nearest bound: 51 gives
  // 20 rows, 50 gives 50. In the last case 55 posts less an offset of 50 leave 5 rows.
  const struct {
    int64_t limit, offset;
    size_t rows;
  } cases[] = {{0, 0, 20}, {51, 0, 20}, {-3, 0, 20}, {50, 0, 50}, {1, 0, 1}, {20, 50, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(list("new", false, c.limit, c.offset).size(), c.rows) << c.limit << "/" << c.offset;
  }
  // A negative offset counts as 0, so the list starts at the newest post.
  EXPECT_EQ(ids(list("new", false, 5, -10)), ids(list("new", false, 5, 0)));
}

TEST_F(ListingTest, DecoratesEveryRow) {
  // beta is created and attached before alpha, so the expected order alpha, beta cannot come from
  // insertion. The tag with status 0 is attached as well and must not show.
  const int64_t tag_b = addTag("beta");
  const int64_t tag_a = addTag("alpha");
  const int64_t tag_off = addTag("hidden", 0);
  const int64_t post =
      addPost({.user = author_, .body = "**Hi** <img src=\"//cdn.test/c.png\">", .sticky = 7});
  tagPost(post, tag_b);
  tagPost(post, tag_a);
  tagPost(post, tag_off);
  const int64_t plain = addPost({.user = author_, .body = "", .sticky = 1});
  // PostSpec has no field for the image count, so it is written into the row afterwards.
  exec("UPDATE nb_posts SET image_count=3 WHERE id=" + std::to_string(post));

  Rows rows = list("new");
  ASSERT_EQ(rows.size(), 2u);
  // Both posts have the same creation time, so the one added later is rows[0] and the decorated
  // one is rows[1].
  const Row& first = rows[1];
  ASSERT_EQ(AsInt64(first["id"]), post);
  EXPECT_EQ(first["excerpt"], "Hi");
  EXPECT_EQ(first["cover_url"], "https://cdn.test/c.png");
  EXPECT_EQ(first["image_count"], 3);
  // This post was stored with sticky 7 and comes out as 0, while the stored 1 of the other post
  // stays 1.
  EXPECT_EQ(first["sticky"], 0);
  EXPECT_EQ(first["author_name"], "dn_alice");
  // addUser hands over PS_alice; the row carries the slug in lower case.
  EXPECT_EQ(first["profile_slug"], "ps_alice");
  EXPECT_EQ(first["username"], "alice");
  EXPECT_EQ(first["author_avatar"], "/static/a.png");
  EXPECT_EQ(first["board_slug"], "lounge");
  ASSERT_EQ(first["tags"].size(), 2u);
  EXPECT_EQ(first["tags"][0]["slug"], "alpha");
  EXPECT_EQ(first["tags"][1]["slug"], "beta");
  // The body columns serve to build the excerpt and the cover, and are gone from the finished row.
  EXPECT_FALSE(first.contains("body"));
  EXPECT_FALSE(first.contains("body_start"));

  const Row& second = rows[0];
  EXPECT_EQ(AsInt64(second["id"]), plain);
  EXPECT_EQ(second["excerpt"], "");
  // Without an image the key is absent, not empty, while the tags below are an empty array and not
  // a missing key.
  EXPECT_FALSE(second.contains("cover_url"));
  EXPECT_EQ(second["sticky"], 1);
  EXPECT_EQ(second["tags"], Value::array());
}

// A list reads only the start of each body and the part from its first possible image on; the
// excerpt and cover must be those of the whole body wherever the text and images lie.
TEST_F(ListingTest, ExcerptAndCoverAreTheWholeBodysWhereverTheyLie) {
  const std::string text(700, 'w');
  // The tag alone is over 600 bytes long, so a read of the first few hundred bytes ends inside its
  // attribute, where the closing bracket has not been seen yet.
  const std::string long_tag = "<span title=\"" + std::string(600, 't') + "\">";
  // The bodies put text and images on both sides of a possible cut. With 511 letters in front, the
  // two stars of the bold mark are bytes 512 and 513, so a cut at 512 would part them; the
  // Japanese body has characters of several bytes around long runs of white space.
  const std::vector<std::string> bodies = {
      "short **body** ![a](/attach/short.png)",
      text + " ![far](/attach/far.png)",
      "![near](/attach/near.png) " + text + " <IMG alt=x SRC=\"https://img.test/late.png\">",
      text + " <img src=\"data:x\"> ![after](https://img.test/after.png)",
      long_tag + "words after a long tag " + text,
      std::string(511, 'a') + "**bold** " + text,
      "日本語" + std::string(300, ' ') + "<b>" + std::string(300, '\n') + "語",
      text + "![alt](relative.png) <img src='/attach/html.png'>",
  };
  std::map<int64_t, std::string> body_of;
  // The rows come back newest first, not in the order of the table, so each body is looked up by
  // its post id.
  for (const std::string& body : bodies) body_of[addPost({.user = author_, .body = body})] = body;
  for (const auto& [post, body] : body_of) {
    for (const char* path : {"/attach/short.png", "/attach/far.png", "/attach/near.png",
                             "/attach/html.png"}) {
      // An /attach/ picture needs a live row of its own to be shown as a cover, so each one a body
      // names gets a row.
      if (body.find(path) != std::string::npos) insertImage(author_, path, post);
    }
  }
  Rows rows = list("new");
  ASSERT_EQ(rows.size(), bodies.size());
  for (Row& row : rows) {
    const int64_t id = AsInt64(row["id"]);
    const std::string& body = body_of[id];
    // The expected values come from running the same functions over the whole body, so the test
    // compares a partial read with a full one.
    EXPECT_EQ(AsString(row["excerpt"]), plainExcerpt(body, 110)) << body;
    EXPECT_EQ(AsString(row["cover_url"]), firstBodyImageURLScoped(body, "post", id)) << body;
  }
}

// A list shows a stored file as a cover only while it has a live row that every reader may see;
// another site's image shows as written. The site's own absolute address of a file is its path.
TEST_F(ListingTest, ACoverIsAStoredFileEveryReaderMaySeeOrAnotherSitesImage) {
  const ConfigPtr before = config::Get();
  // The change is made on a copy, because the current config is shared through a pointer that
  // others may hold.
  auto cfg = before ? std::make_shared<Config>(*before) : std::make_shared<Config>();
  // The capital letter and the closing slash are deliberate: the cases below write the host in
  // lower case, once with http, and must still count as this site.
  cfg->Admin.SiteURL = "https://Forum.test/";
  config::Set(cfg);
  const int64_t bob = addUser("bob");
  const struct {
    const char* what;
    const char* image;
    // Whether a cover is expected before any row is changed. The purged pictures have no row at
    // all, and the site's own address does not let them pass as another site's image.
    bool shown;
  } cases[] = {
      {"the author's live picture", "/attach/cover/live.png", true},
      {"deleted before the post was published", "/attach/cover/trashed.png", false},
      {"purged", "/attach/cover/purged.png", false},
      {"another member's picture he uses nowhere", "/attach/cover/bobs.png", false},
      {"another member's picture he uses himself", "/attach/cover/bobs-shown.png", true},
      {"an image of another site", "https://img.test/cover.png", true},
      {"the author's live picture at the site's address", "https://forum.test/attach/cover/abs.png",
       true},
      {"another member's picture at the site's address", "http://forum.test/attach/cover/bobs.png",
       false},
      {"purged, at the site's address", "https://forum.test/attach/cover/purged.png?x=1", false},
      {"another member's picture at an unknown host of the site", "http://10.0.0.7/attach/cover/bobs.png",
       false},
      {"an /attach/ path of another site", "https://img.test/attach/cover/elsewhere.png", true},
  };
  std::map<int64_t, size_t> case_of;
  std::vector<int64_t> posts;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string body = std::string("Text ![pic](") + cases[i].image + ") more";
    posts.push_back(addPost({.user = author_, .body = body}));
    case_of[posts.back()] = i;
  }
  // posts[i] belongs to cases[i], so the indexes 0, 1, 3 and 6 used here depend on the order of
  // the table.
  const int64_t live = posts[0];
  insertImage(author_, "/attach/cover/live.png", live);
  insertImage(author_, "/attach/cover/trashed.png", posts[1], 0);
  // Bob owns the picture but the post naming it is alice's, and that does not open it to readers.
  const int64_t bobs = insertImage(bob, "/attach/cover/bobs.png", posts[3]);
  // Here the picture stands in a post by its owner, which makes it visible to everyone, so alice's
  // post may use it as a cover too.
  const int64_t bobs_post = addPost({.user = bob, .body = "![own](/attach/cover/bobs-shown.png)"});
  insertImage(bob, "/attach/cover/bobs-shown.png", bobs_post);
  insertImage(author_, "/attach/cover/abs.png", posts[6]);

  const auto expectCovers = [&](const std::string& when) {
    for (const Row& row : list("new")) {
      auto found = case_of.find(AsInt64(row["id"]));
      // Bob's own posts are in the list as well but have no entry in the table.
      if (found == case_of.end()) continue;
      const auto& c = cases[found->second];
      EXPECT_EQ(row.contains("cover_url"), c.shown) << c.what << when;
      // A cover comes out exactly as the body wrote it, the site's full address included.
      if (c.shown) EXPECT_EQ(AsString(row["cover_url"]), c.image) << c.what << when;
    }
  };
  expectCovers("");

  // A picture trashed after the post was published leaves its lists at once (the trash notes
  // the change).
  exec("UPDATE nb_attachments SET status = 0 WHERE public_url = '/attach/cover/live.png'");
  // The raw UPDATE tells no other code about the change, so the test sends the note itself before
  // it lists again.
  noteFileAccessChanged();
  for (const Row& row : list("new")) {
    if (AsInt64(row["id"]) == live) EXPECT_FALSE(row.contains("cover_url"));
  }
  // Bob publishing his picture himself opens it to everyone: it becomes a cover wherever named.
  const int64_t bobs_own_post = addPost({.user = bob, .body = "![own](/attach/cover/bobs.png)"});
  // This reference ties the picture to a post by its owner, which is what opens it.
  insertRow("nb_attachment_refs",
            {{"attach_id", bobs}, {"target_type", "post"}, {"target_id", bobs_own_post}});
  noteFileAccessWidened();
  for (const Row& row : list("new")) {
    auto found = case_of.find(AsInt64(row["id"]));
    if (found == case_of.end()) continue;
    const std::string image = cases[found->second].image;
    // Three cases name this file: by its path, at the site's address and at a bare IP host. All
    // three were without a cover before. The name bobs-shown.png does not match.
    if (image.find("bobs.png") != std::string::npos) {
      EXPECT_TRUE(row.contains("cover_url")) << cases[found->second].what;
    }
  }
  // The config is shared by the whole process, so the saved one goes back for the tests that
  // follow.
  config::Set(before);
}

TEST_F(ListingTest, NoDatabaseOrFailingQueryGivesNoRows) {
  addPost({.user = author_});
  // A post exists, so the empty result comes from the failing query and not from an empty table.
  // The error reaches the caller as no rows.
  EXPECT_TRUE(list("new", false, 20, 0, " AND no_such_column=?", {1}).empty());
}

TEST_F(ListingTest, BlockFilterHidesBlockedAuthorsOfTheSignedInMember) {
  const int64_t bob = addUser("bob");
  const int64_t viewer = addUser("viewer");
  const int64_t by_alice = addPost({.user = author_, .created = 2});
  const int64_t by_bob = addPost({.user = bob, .created = 1});
  // One list is filtered three times, for a member who blocks nobody, for the same member after a
  // block, and for a visitor. It is const, so each result is measured against the same rows.
  const Rows rows = list("new");
  ASSERT_EQ(ids(rows), (std::vector<int64_t>{by_alice, by_bob}));

  const std::string cookie = signIn(viewer, "viewer");
  // Blocking nobody changes nothing; a visitor is never filtered.
  EXPECT_EQ(ids(filterBlockedMaps(*app_, get("/", "", cookie), rows, "user_id")), ids(rows));
  block(viewer, bob);
  // The last argument names the column that holds the author's id in each row.
  EXPECT_EQ(ids(filterBlockedMaps(*app_, get("/", "", cookie), rows, "user_id")),
            std::vector<int64_t>{by_alice});
  EXPECT_EQ(ids(filterBlockedMaps(*app_, get("/"), rows, "user_id")), ids(rows));
}

}  // namespace
}  // namespace nb::site_test
