/*
 * Checks the data object that threadPageData builds for a thread page, before a template turns it
 * into HTML. Each data() call is one full page request against the test database, so calling it
 * twice shows what is kept between views and what is worked out again. The session cookie passed
 * in makes the viewer a guest, a member, a board moderator or an administrator, and the tests
 * compare the flags, votes, tags and comments that come back. The link test also changes settings
 * and the clock between requests.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "attach/store/driver.h"
#include "core/db/settings.h"
#include "platform/crypto/base64.h"
#include "site/thread/thread_page_data.h"
#include "tests/src/site/thread/thread_fixture.h"

namespace nb::thread_test {
namespace {

class ThreadDataTest : public ThreadTest {
 protected:
  void SetUp() override {
    // The base set-up prepares the database, so it has to run before the member and board are
    // inserted.
    ThreadTest::SetUp();
    author_ = addUser("author");
    board_ = addBoard("general");
  }
  Value data(int64_t post_id, const std::string& cookie = "") {
    // The path carries addPost's default slug, which makes this the canonical address of the posts
    // requested here.
    http::Request req = request("/topic/" + std::to_string(post_id) + "/hello", cookie);
    http::Response res;
    std::optional<Value> page = threadPageData(*app_, req, res);
    EXPECT_TRUE(page.has_value());
    // The fallback object keeps a missing page a plain test failure instead of a read of an empty
    // optional.
    return page ? *page : Value::object();
  }
  std::string adminCookie() {
    const int64_t admin_id =
        insert("INSERT INTO nb_admins (username, password, status) VALUES ('root', 'x', 1)", {});
    http::Response res;
    // The response only satisfies Issue and is thrown away; the request cookie is put together by
    // hand from the session's ID.
    SessionPtr s = app_->Sess.Issue(res, nullptr, kSessionKindAdmin, admin_id, "root", false);
    return std::string(sessionCookieName(kSessionKindAdmin)) + "=" + s->ID;
  }

  int64_t author_ = 0;
  int64_t board_ = 0;
};

TEST_F(ThreadDataTest, GuestSeesPostSearchDataAndDefaultFlags) {
  const int64_t id =
      addPost(author_, board_, "hello", 1, "Intro text ![pic](/attach/2024/a.png) more");
  insertImage(author_, "/attach/2024/a.png", id);
  // addPost stores created_at 1, so an edited_at of 5 is later than the post itself and PostEdited
  // should be true.
  exec("UPDATE nb_posts SET edited_at=5 WHERE id=" + std::to_string(id));
  Value page = data(id);
  EXPECT_EQ(page["PageTitle"], "A title - Board general");
  EXPECT_EQ(page["CanonicalPath"], "/topic/" + std::to_string(id) + "/hello");
  // The body names the image by path alone; the expected address is absolute, with the host that
  // request() sends in its Host header.
  EXPECT_EQ(page["OGImage"], "http://forum.test/attach/2024/a.png");
  EXPECT_EQ(page["OGType"], "article");
  // The row still holds 0 when it is loaded, so 1 shows that this guest's own view is already
  // included in the number shown.
  EXPECT_EQ(AsInt64(page["Post"]["view_count"]), 1);
  EXPECT_EQ(page["PostEdited"], true);
  EXPECT_EQ(page["ContentCaptcha"], false);
  EXPECT_EQ(page["Favorited"], false);
  EXPECT_EQ(page["CanAdminSticky"], false);
  // For a guest the key is absent, not false, unlike Favorited and CanAdminSticky above.
  EXPECT_FALSE(page.contains("CanEditPost"));
  EXPECT_TRUE(page["Ads"].is_object() && page["Ads"].empty());
  ASSERT_EQ(page["Breadcrumbs"].size(), 3u);
  EXPECT_EQ(page["Breadcrumbs"][1]["URL"], "/board/general");
  EXPECT_EQ(page["Breadcrumbs"][2]["URL"], "");
  EXPECT_TRUE(page["StickyQuota"].contains("board_max"));
  // The pin counts are only worked out for viewers who may pin.
  EXPECT_FALSE(page["StickyQuota"].contains("board_used"));
  EXPECT_TRUE(page["PostTags"].is_array() && page["PostTags"].empty());
}

TEST_F(ThreadDataTest, TagsComeWithThePostInNameOrder) {
  const int64_t id = addPost(author_, board_);
  // Ids and names sort differently on purpose: by name, Quote (3) comes before Zed (1). Off has
  // status 0 and must drop out, which leaves two of the three. The quote, ampersand and angle
  // brackets must come through unescaped, since this is data and not yet HTML.
  exec("INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'zed', 'Zed', 1), "
       "(2, 'off', 'Off', 0), (3, 'q', 'Quote \" & <b>', 1)");
  exec("INSERT INTO nb_post_tags (post_id, tag_id) VALUES (" + std::to_string(id) + ", 1), (" +
       std::to_string(id) + ", 2), (" + std::to_string(id) + ", 3)");
  Value page = data(id);
  ASSERT_EQ(page["PostTags"].size(), 2u);
  EXPECT_EQ(page["PostTags"][0]["name"], "Quote \" & <b>");
  EXPECT_EQ(AsInt64(page["PostTags"][0]["id"]), 3);
  EXPECT_EQ(page["PostTags"][1]["slug"], "zed");
  // The post row carries the same list under tags, and the tag_list key must not be left in it.
  EXPECT_EQ(page["Post"]["tags"], page["PostTags"]);
  EXPECT_FALSE(page["Post"].contains("tag_list"));
  EXPECT_NE(AsString(page["MetaKeywords"]).find("Zed"), std::string::npos);
}

TEST_F(ThreadDataTest, CommentsCarryTheirAuthorsNamesAndRenderedBodies) {
  const int64_t id = addPost(author_, board_);
  const int64_t carol = addUser("carol");
  // The scores 3, 2 and 1 fix the order, so carol's comment is expected first. User 9999 has no
  // member row, and that comment is left out: three are stored and two come back.
  addComment(carol, id, 0, 3, "  # Plain heading\n\n**bold**  ");
  addComment(author_, id, 0, 2, "# Linked heading https://example.com/page");
  addComment(9999, id, 0, 1, "by a member that no longer exists");
  for (int view = 0; view < 2; ++view) {  // the second view reads the kept names and HTML
    Value comments = data(id)["Comments"];
    ASSERT_EQ(comments.size(), 2u) << view;
    EXPECT_EQ(comments[0]["author_name"], "dn_carol");
    EXPECT_EQ(comments[0]["profile_slug"], "ps_carol");
    EXPECT_EQ(comments[0]["username"], "carol");
    // The spaces around the stored body are trimmed, while the Markdown inside it stays as
    // written; the rendered form is in body_html.
    EXPECT_EQ(comments[0]["body"], "# Plain heading\n\n**bold**");
    EXPECT_EQ(comments[0]["body_html"],
              "<h2 id=\"user-content-plain-heading\">Plain heading</h2>\n<p><strong>bold</strong></p>");
    EXPECT_EQ(comments[1]["author_name"], "dn_author");
    EXPECT_EQ(comments[1]["is_op"], true);
    const std::string linked = AsString(comments[1]["body_html"]);
    // This heading also contains a bare address, so the test looks only for the heading tag and
    // the link made from the address, not for the exact HTML.
    EXPECT_TRUE(linked.starts_with("<h2 id=")) << linked;
    EXPECT_NE(linked.find("<a href=\"https://example.com/page\""), std::string::npos) << linked;
  }
}

// Comment HTML is kept between views unless it holds links of the object store or the image
// host. Whose links those are follows the settings: once they name the hosts of two kept
// comments, the next view signs the one's link afresh (and again on each later view) and heals
// the other's.
TEST_F(ThreadDataTest, LinkCommentsAreSignedAndHealedOnEveryViewOnceTheirHostsAreKnown) {
  struct AttachSettings {  // the attachment area reads the site settings, as in the server
    AttachSettings() { attachdrv::SetSettingGetter(GetSetting); }
    // The getter is global state. Resetting it in a destructor also covers an ASSERT that leaves
    // the test early, so later tests do not inherit it.
    ~AttachSettings() { attachdrv::SetSettingGetter(nullptr); }
  } attach_settings;
  const int64_t id = addPost(author_, board_);
  // The 32 letters in this path are also the attach_key of the row inserted below, and the whole
  // path is its storage_path, which ties the link in the comment to that attachment.
  const std::string object = "attachments/2026/01/02/" + std::string(32, 'a') + ".png";
  const std::string store_link = "https://cdn.example.test/" + object;
  // The first part of the encoded text, 42, equals the remote_file_id of the second attachment
  // row. That row's public_url is what the healed link is expected to become.
  const std::string host_link =
      "https://img.example.test/dl/v1." + crypto::base64UrlEncode("42.1700000000.x") + ".sig";
  const int64_t stored =
      addComment(author_, id, 0, 2, "Stored [here](" + store_link + "), see https://example.org/x");
  const int64_t hosted = addComment(author_, id, 0, 1, "Hosted [here](" + host_link + ")");
  const int64_t object_row =
      insert("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, "
             "ext, mime, status, created_at) VALUES (?, 'r2', ?, 'p.png', ?, 'png', 'image/png', 1, "
             "1)",
             {author_, std::string(32, 'a'), object});
  // Its uploader's comment uses it, as the comment's save records: it is open to every reader.
  insert("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (?, 'comment', ?)",
         {object_row, stored});
  insert("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, remote_file_id, "
         "public_url, ext, mime, status, created_at) VALUES (?, 'quarnel', 'quarnel_42', 'q.png', "
         "'42', '/attach/qn/quarnel_42', 'png', 'image/png', 1, 1)",
         {author_});
  // Each call requests the whole page again, so two calls see the comment as two successive views
  // would.
  auto comment = [this, id](int64_t comment_id) {
    const Value page = data(id);
    for (const Value& c : page["Comments"]) {
      if (AsInt64(c["id"]) == comment_id) return c;
    }
    return Value::object();
  };
  // The signature the store link carries in the comment's HTML, "" when unsigned.
  auto signatureOf = [&](const Value& c) {
    const std::string html = AsString(c["body_html"]);
    const std::string marker = "X-Amz-Signature=";
    const size_t at = html.find(store_link + "?");
    // If the link is missing, at is npos and this search finds nothing either, so both cases are
    // caught by the check below.
    const size_t sig = html.find(marker, at);
    if (at == std::string::npos || sig == std::string::npos) return std::string();
    // The signature runs from the end of the 16-character marker to the quote that closes the
    // href. With the marker at 100 and the quote at 180, that is 180 - 100 - 16 = 64 characters.
    return html.substr(sig + marker.size(), html.find('"', sig) - sig - marker.size());
  };

  // No setting names either host yet, so both links must appear exactly as written, with the
  // closing quote straight after them. The second round repeats this once the HTML has been kept.
  for (int view = 0; view < 2; ++view) {
    EXPECT_NE(AsString(comment(stored)["body_html"]).find("href=\"" + store_link + "\""),
              std::string::npos)
        << view;
    EXPECT_NE(AsString(comment(hosted)["body_html"]).find("href=\"" + host_link + "\""),
              std::string::npos)
        << view;
  }

  // The public URL and the API base hold the very hosts used in the two links. UpsertSettings
  // gives a true value on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(UpsertSettings({{"r2_public_url", "https://cdn.example.test"},
                               {"r2_bucket", "forum"},
                               {"r2_endpoint", "https://s3.example.test"},
                               {"r2_access_key_id", "key"},
                               {"r2_secret_access_key", "secret"},
                               {"quarnel_api_base", "https://img.example.test"}}));
  const std::string first = signatureOf(comment(stored));
  EXPECT_FALSE(first.empty()) << comment(stored)["body_html"];
  const Value healed = comment(hosted);
  EXPECT_EQ(healed["body"], "Hosted [here](/attach/qn/quarnel_42)");
  EXPECT_NE(AsString(healed["body_html"]).find("href=\"/attach/qn/quarnel_42\""),
            std::string::npos)
      << healed["body_html"];
  // Healing is written back to the comment's row and is not just applied to the page being shown.
  EXPECT_EQ(one("SELECT body FROM nb_comments WHERE id = " + std::to_string(hosted)),
            "Hosted [here](/attach/qn/quarnel_42)");

  clock_ += 60;  // a link signed a minute later carries another signature
  const std::string second = signatureOf(comment(stored));
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
}

TEST_F(ThreadDataTest, MemberFlags) {
  const int64_t id = addPost(author_, board_);
  // The author is also made a moderator of the board, so one view covers the edit, favourite and
  // pin flags together.
  insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (?, ?)", {board_, author_});
  insert("INSERT INTO nb_favorites (user_id, post_id) VALUES (?, ?)", {author_, id});
  Value page = data(id, signIn(author_, "author"));
  EXPECT_EQ(page["CanEditPost"], true);
  EXPECT_EQ(page["Favorited"], true);
  EXPECT_EQ(page["CanModSticky"], true);
  // A moderator may pin but has no administrator session, so the page must not point to the
  // administrators' API.
  EXPECT_EQ(page["StickyUseAdminAPI"], false);
  // The key is present because this viewer may pin, and it is 0 because nothing on the board is
  // pinned.
  EXPECT_EQ(page["StickyQuota"]["board_used"], 0);
  // The author's own view is not counted.
  EXPECT_EQ(AsInt64(page["Post"]["view_count"]), 0);
}

TEST_F(ThreadDataTest, MemberSeesOwnVotesOnThePostAndItsComments) {
  const int64_t id = addPost(author_, board_);
  const int64_t other = addPost(author_, board_, "other");
  const int64_t up = addComment(author_, id);
  const int64_t down = addComment(author_, id);
  const int64_t none = addComment(author_, id);
  const int64_t elsewhere = addComment(author_, other);
  const int64_t reader = addUser("reader");
  // The first element names its tuple type, and the braced ones after it are converted to that
  // type. The vote on elsewhere belongs to another post's comment and must not turn up in the map
  // below.
  for (auto [type, target, value] : {std::tuple{"post", id, -1}, {"comment", up, 1},
                                     {"comment", down, -1}, {"comment", elsewhere, 1}}) {
    insert("INSERT INTO nb_votes (user_id, target_type, target_id, value) VALUES (?, ?, ?, ?)",
           {reader, type, target, value});
  }
  Value page = data(id, signIn(reader, "reader"));
  EXPECT_EQ(AsInt64(page["MyPostVote"]), -1);
  std::map<int64_t, int64_t> mine;
  for (const Value& c : page["Comments"]) mine[AsInt64(c["id"])] = AsInt64(c["my_vote"]);
  // A comment without a vote still carries my_vote, as 0. Comparing the whole map also proves that
  // no other comment slipped in.
  EXPECT_EQ(mine, (std::map<int64_t, int64_t>{{up, 1}, {down, -1}, {none, 0}}));
  // Someone else's view shows none of them.
  EXPECT_EQ(AsInt64(data(id, signIn(author_, "author"))["MyPostVote"]), 0);
}

TEST_F(ThreadDataTest, AdministratorWithoutMemberSessionMayPinSiteWide) {
  const int64_t id = addPost(author_, board_);
  // There is no member session here, so pinning rests on the administrator cookie alone, and
  // member data such as Favorited keeps its guest value.
  Value page = data(id, adminCookie());
  EXPECT_EQ(page["CanAdminSticky"], true);
  EXPECT_EQ(page["StickyUseAdminAPI"], true);
  EXPECT_EQ(page["Favorited"], false);
}

}  // namespace
}  // namespace nb::thread_test
