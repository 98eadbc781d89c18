// A member creates a post, published at once or scheduled.
#include <gtest/gtest.h>

#include "tests/src/posts/write/write_fixture.h"

namespace nb::write_test {
namespace {

// Sends forms to apiCreatePost and checks the reply together with the rows left in nb_posts,
// nb_post_tags and nb_tags. form builds a valid request, a test changes the fields it is about,
// and create sends it as the member in session_, which starts as alice. The tables of refusals and
// limits sign in a new member for each case, because attempts count against an hourly limit even
// when they fail. Later tests cover that limit, the checks on session, token and account, and the
// captcha.
class CreatePostTest : public WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    session_ = issue(alice_, "alice");
  }
  http::Values form(const std::string& title = "A good title",
                    const std::string& body = "A body that is long enough") {
    return {{"title", {title}}, {"body", {body}}, {"board_id", {std::to_string(board_)}}};
  }
  Reply create(http::Values values) { return call(apiCreatePost, session_, std::move(values)); }
  // Tables of cases post more often than the hourly limit allows: each case gets a new member.
  void signInNewMember() {
    const std::string name = "member" + std::to_string(++members_);
    session_ = issue(addUser(name), name);
  }
  int members_ = 0;
  int64_t postCount() { return AsInt64(one("SELECT COUNT(*) FROM nb_posts")); }
  SessionPtr session_;
};

TEST_F(CreatePostTest, PublishedPostIsStoredWithItsScores) {
  http::Values values = form("  Hello World  ", "First paragraph.\n\nSecond ![x](/a.png)");
  // No post_type is sent, so the post is stored as text and the link is dropped.
  values["link_url"] = {"https://example.com/ignored"};
  values["tags"] = {"Go, C++"};
  Reply reply = create(values);
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), "发布成功");
  const int64_t id = reply.data()["id"];
  EXPECT_EQ(reply.data()["url"], TopicPath(id, "hello-world"));
  EXPECT_EQ(reply.data()["scheduled"], false);

  Row post = row("SELECT * FROM nb_posts WHERE id = " + std::to_string(id));
  EXPECT_EQ(AsString(post["title"]), "Hello World");
  EXPECT_EQ(AsString(post["post_type"]), "text");
  EXPECT_EQ(AsString(post["link_url"]), "");
  EXPECT_EQ(AsInt64(post["user_id"]), alice_);
  EXPECT_EQ(AsInt64(post["status"]), 1);
  EXPECT_EQ(AsInt64(post["publish_at"]), 0);
  EXPECT_EQ(AsInt64(post["created_at"]), clock_);
  EXPECT_EQ(AsInt64(post["updated_at"]), clock_);
  EXPECT_EQ(AsInt64(post["image_count"]), 1);
  EXPECT_GT(AsFloat(post["quality"]), 0);
  // A new post has no votes and no age, so just the quality term remains: 1.2 times the quality.
  EXPECT_NEAR(AsFloat(post["hot_score"]), 1.2 * AsFloat(post["quality"]), 1e-9);
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_post_tags WHERE post_id = " + std::to_string(id))),
            2);
}

TEST_F(CreatePostTest, ScheduledPostWaitsWithStatusTwo) {
  http::Values values = form();
  values["publish_at"] = {std::to_string(clock_ + 3600)};
  Reply reply = create(values);
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), "已设置定时发布");
  EXPECT_EQ(reply.data()["scheduled"], true);
  EXPECT_EQ(reply.data()["publish_at"], clock_ + 3600);
  EXPECT_EQ(reply.data()["url"], "/user/posts?status=scheduled");
  Row post = row("SELECT status, publish_at, created_at FROM nb_posts");
  EXPECT_EQ(AsInt64(post["status"]), 2);
  EXPECT_EQ(AsInt64(post["publish_at"]), clock_ + 3600);
  // The post is dated to when it will appear, not to when it was sent.
  EXPECT_EQ(AsInt64(post["created_at"]), clock_ + 3600);

  // Zero and blank text mean publish now, in contrast to the -5 and 1.5 refused further down.
  for (const char* now_text : {"0", " ", ""}) {
    values["publish_at"] = {now_text};
    Reply at_once = create(values);
    ASSERT_TRUE(at_once.ok()) << at_once.body;
    EXPECT_EQ(at_once.message(), "发布成功");
  }
}

TEST_F(CreatePostTest, RefusalsNameTheirFieldAndWriteNothing) {
  // Board 77 exists but has status 0; it gets the same answer as 999, which does not exist, and as
  // the text x.
  exec("INSERT INTO nb_boards (id, slug, name, status) VALUES (77, 'off', 'Off', 0)");
  // One character over the 30000 for a body without HTML. body_over breaks this limit as well as
  // the larger one of 150000, and gets the message of the larger, which is therefore checked
  // first.
  const std::string markdown_over(30001, 'x');
  const std::string body_over(150001, 'x');
  // A refused one-line field is named, with the first character it may not hold.
  const auto refused = [](const std::string& field, const std::string& code_point) {
    return field + " holds a character that is not allowed here: " + code_point + ".";
  };
  // The columns follow the form, then come the message and field expected. '  abc  ' is trimmed to
  // 3 characters, one short of the minimum of 4, and 'seven c' has 7 where 8 are needed. 'Link'
  // with a capital is not the link type, so that post still needs a body. The tag with a zero byte
  // is built with its length 7, as a plain literal would end at that byte.
  const struct {
    std::string title, body, board, post_type, link, tags, publish_at;
    std::string message, field;
  } cases[] = {
      {"  abc  ", "long enough body", "", "", "", "", "", en("api.t110"), "title"},
      {std::string(201, 't'), "long enough body", "", "", "", "", "", en("api.t110"), "title"},
      {"Title", body_over, "", "", "", "", "", en("api.t111"), "body"},
      {"Title", markdown_over, "", "", "", "", "", en("api.t112"), "body"},
      {"Title", "long enough body", "999", "", "", "", "", en("api.s297"), "board"},
      {"Title", "long enough body", "77", "", "", "", "", en("api.s297"), "board"},
      {"Title", "long enough body", "x", "", "", "", "", en("api.s297"), "board"},
      {"Title", "seven c", "", "", "", "", "", en("api.t113"), "body"},
      {"Title", "seven c", "", "Link", "https://example.com", "", "", en("api.t113"), "body"},
      {"Title", "", "", "link", "http://localhost/x", "", "", "不允许内网或本机链接", "link_url"},
      {"Title", "", "", "link", "ftp://example.com", "", "", "链接地址无效", "link_url"},
      {"Title", "long enough body", "", "", "", "a,b,c,d,e,f", "", "最多 5 个标签", "tags"},
      {"Ti\x01tle", "long enough body", "", "", "", "", "", refused("The title", "U+0001"), "title"},
      {"Ti\xfftle", "long enough body", "", "", "", "", "", "The title is not valid UTF-8 text.",
       "title"},
      // A control character inside a tag would give a look-alike of an existing tag.
      {"Title", "long enough body", "", "", "", std::string("go\0lang", 7), "", refused("The tag list", "U+0000"),
       "tags"},
      {"Title", "long enough body", "", "", "", "a,b\x1f", "", refused("The tag list", "U+001F"), "tags"},
      // So would a mark or embedding that reorders it, and in a title it reverses the text.
      {"Title", "long enough body", "", "", "", "go,\u2066lang", "", refused("The tag list", "U+2066"), "tags"},
      {"\u202Eeltit gnol", "long enough body", "", "", "", "", "", refused("The title", "U+202E"),
       "title"},
      {"Title\u200E", "long enough body", "", "", "", "", "", refused("The title", "U+200E"), "title"},
      // Zero-width characters make look-alike titles and tags.
      {"Ti\u200Btle", "long enough body", "", "", "", "", "", refused("The title", "U+200B"), "title"},
      {"Title\uFEFF", "long enough body", "", "", "", "", "", refused("The title", "U+FEFF"), "title"},
      {"Title", "long enough body", "", "", "", "go,go\u200Dlang", "", refused("The tag list", "U+200D"),
       "tags"},
      {"Title", "long enough body", "", "", "", "go\u2060", "", refused("The tag list", "U+2060"), "tags"},
      {"Title", "long enough body", "", "", "", "\U0001F468\u200D\U0001F4BB", "",
       refused("The tag list", "U+200D"),
       "tags"},
      {"Title", "long enough body", "", "", "", "", "-5", "定时发布时间无效", "publish_at"},
      {"Title", "long enough body", "", "", "", "", "1.5", "定时发布时间无效", "publish_at"},
  };
  for (const auto& c : cases) {
    signInNewMember();
    http::Values values = form(c.title, c.body);
    // An empty board keeps the valid one from form; the other fields are sent even when empty.
    if (!c.board.empty()) values["board_id"] = {c.board};
    values["post_type"] = {c.post_type};
    values["link_url"] = {c.link};
    values["tags"] = {c.tags};
    values["publish_at"] = {c.publish_at};
    Reply reply = create(values);
    EXPECT_EQ(reply.code(), 400) << c.message;
    EXPECT_EQ(reply.message(), c.message);
    EXPECT_EQ(reply.field(), c.field) << c.message;
  }
  EXPECT_EQ(postCount(), 0);
  // Tags such as the 'go' in a refused list must not be left behind either.
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_tags")), 0);
}

TEST_F(CreatePostTest, LimitsPassAtTheirBoundaries) {
  // 40014 characters: 3 + 5000 + 4 + 35000 + 7. That is over the 30000 a body without HTML may
  // have and under 150000, and it passes.
  const std::string html_body =
      "<p>" + std::string(5000, 'w') + "</p>" + std::string(35000, ' ') + "<p></p>";
  // These sit on the accepted side: titles of 4 and 200 characters, a body of 8, and a link with
  // no body. The Chinese title has 4 characters once trimmed, the least allowed.
  const struct {
    std::string title, body, post_type, link;
  } cases[] = {
      {"abcd", "long enough body", "", ""},
      {"  中文标题  ", "long enough body", "", ""},
      {std::string(200, 't'), "long enough body", "", ""},
      {"Title", "eight ch", "", ""},
      {"Title", html_body, "", ""},
      {"Link title", "", "link", "https://example.com/article"},
  };
  for (const auto& c : cases) {
    signInNewMember();
    http::Values values = form(c.title, c.body);
    values["post_type"] = {c.post_type};
    values["link_url"] = {c.link};
    Reply reply = create(values);
    EXPECT_TRUE(reply.ok()) << c.title << " " << reply.body;
  }
  Row link = row("SELECT post_type, link_url, body FROM nb_posts WHERE title = 'Link title'");
  EXPECT_EQ(AsString(link["post_type"]), "link");
  EXPECT_EQ(AsString(link["link_url"]), "https://example.com/article");
}

TEST_F(CreatePostTest, NinthAttemptInAnHourIsRefusedEvenWhenEarlierOnesFailed) {
  // Each title is one character too short, yet the attempts use up the limit of 8. The ninth form
  // is valid, so the limit alone can refuse it.
  for (int i = 0; i < 8; ++i) {
    Reply refused = create(form("abc"));
    EXPECT_EQ(refused.message(), en("api.t110"));
  }
  Reply ninth = create(form());
  EXPECT_EQ(ninth.code(), 429);
  EXPECT_EQ(ninth.message(), en("api.t108"));
  EXPECT_EQ(postCount(), 0);
}

TEST_F(CreatePostTest, GuardsRefuseBeforeAnythingIsRead) {
  EXPECT_EQ(call(apiCreatePost, nullptr, form()).code(), 401);

  http::Values wrong_token = form();
  wrong_token["_csrf"] = {"wrong"};
  Reply csrf = create(wrong_token);
  EXPECT_EQ(csrf.code(), 403);
  EXPECT_EQ(csrf.message(), en("api.t002"));

  // The session is the same as before; changing the row in nb_users is enough to turn the answer
  // into 403.
  exec("UPDATE nb_users SET gid = 4 WHERE id = " + std::to_string(alice_));
  EXPECT_EQ(create(form()).code(), 403);
  // gid goes back to 2 so that status 2 is the sole cause; the answer is then 401, as without a
  // session.
  exec("UPDATE nb_users SET gid = 2, status = 2, banned_until = 0 WHERE id = " +
       std::to_string(alice_));
  EXPECT_EQ(create(form()).code(), 401);
  EXPECT_EQ(postCount(), 0);
}

TEST_F(CreatePostTest, ContentCaptchaIsAskedOnlyWhileSwitchedOn) {
  // Plain SQL does not reach the settings cache, so the cache is dropped before the next request.
  exec("UPDATE nb_settings SET v = '1' WHERE k = 'captcha_content'");
  InvalidateSettingsCache();
  Reply missing = create(form());
  EXPECT_EQ(missing.code(), 400);
  EXPECT_EQ(missing.field(), "captcha");
  http::Values solved = form();
  solveCaptcha(solved);
  EXPECT_TRUE(create(solved).ok());
}

}  // namespace
}  // namespace nb::write_test
