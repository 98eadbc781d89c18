// Bodies move from the image host's expiring links to stable addresses; the editor gets fresh
// links for the stable addresses of a body.
#include "attach/refs/attach_refs.h"
#include "attach/store/driver.h"
#include "attach/store/quarnel.h"
#include "core/config/config.h"
#include "posts/comments/live_comments.h"
#include "platform/crypto/base64.h"
#include "refs_fixture.h"
#include "tests/support/fake_image_host.h"

namespace nb::refs_test {
namespace {

using testing::FakeImageHost;

std::string dlLink(const std::string& payload) {
  return "https://dl.quarnel.com/dl/v1." + crypto::base64UrlEncode(payload) + ".sig";
}
const std::string kThumbLink = "https://thumbs.quarnelcdn.com/t/a.jpg";

class QuarnelHealingTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    auto cfg = std::make_shared<Config>();
    cfg->Upload.PrivateHostsAllowed = {"127.0.0.1"};
    config::Set(cfg);
    attachdrv::SetSettingGetter(GetSetting);
    attachdrv::clearQuarnelURLCacheForTesting();
    ASSERT_FALSE(UpsertSettings({{"quarnel_api_base", host_.base()},
                                 {"quarnel_api_token", FakeImageHost::kToken},
                                 {"quarnel_bucket", "pics"},
                                 {"quarnel_verified", "1"}}));
  }
  void TearDown() override {
    attachdrv::SetSettingGetter(nullptr);
    config::Set(std::make_shared<Config>());
    RefsTest::TearDown();
  }

  // A live image-host attachment for object `object` ("" for none).
  int64_t addRemote(const std::string& object, const std::string& ext = "png",
                    const std::string& public_url = "", int status = 1) {
    const std::string key = "quarnel_" + (object.empty() ? "k" + std::to_string(++serial_) : object);
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_attachments (user_id, driver, attach_key, filename, remote_file_id, "
        "public_url, thumb_url, ext, mime, status, created_at) VALUES "
        "(1, 'quarnel', ?, ?, ?, ?, '', ?, '', ?, ?)",
        {key, "f." + ext, object, public_url.empty() ? "/attach/qn/" + key : public_url, ext,
         status, clock_});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }
  void reference(int64_t attach_id, const std::string& type, int64_t target) {
    ASSERT_TRUE(DB()->InsertPrepared("INSERT INTO nb_attachment_refs (attach_id, target_type, "
                                     "target_id) VALUES (?, ?, ?)",
                                     {attach_id, type, target})
                    .ok());
  }
  std::string column(const std::string& sql, int64_t id) {
    auto v = DB()->GetOnePrepared(sql, {id});
    return v ? AsString(*v) : "?";
  }

  FakeImageHost host_;
  int serial_ = 0;
};

TEST_F(QuarnelHealingTest, SaveTimeRewriteTable) {
  const int64_t found = addRemote("42", "png", dlLink("42.1.x"));
  addRemote("", "png");  // another row that no link names
  struct Case {
    std::string body, saved;
  };
  const Case cases[] = {
      // A link whose object has a row becomes its stable address; the row is healed too.
      {"![a](" + dlLink("42.1700000000.x") + ")", "![a](/attach/qn/quarnel_42)"},
      // Absolute stable addresses of live rows become relative, on any host.
      {"x https://cdn.example/attach/qn/quarnel_42?thumb=1.", "x /attach/qn/quarnel_42?thumb=1."},
      // Without a row, or on no service host, the author's links stay as written.
      {"https://cdn.example/attach/qn/quarnel_404", "https://cdn.example/attach/qn/quarnel_404"},
      {"![b](" + dlLink("99.1.x") + ")", "![b](" + dlLink("99.1.x") + ")"},
      {"see https://example.com/dl/v1.NDI.sig", "see https://example.com/dl/v1.NDI.sig"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(stabilizeAttachText(c.body, 1), c.saved) << c.body;
  EXPECT_EQ(column("SELECT public_url FROM nb_attachments WHERE id = ?", found),
            "/attach/qn/quarnel_42");
  EXPECT_EQ(column("SELECT thumb_url FROM nb_attachments WHERE id = ?", found),
            "/attach/qn/quarnel_42?thumb=1");
}

TEST_F(QuarnelHealingTest, LinksWithoutAnObjectFallBackOnTheOwnersAttachmentsInOrder) {
  const int64_t post = addPost(1);
  const int64_t first = addRemote("", "png");
  const int64_t second = addRemote("", "mp4");
  const int64_t document = addRemote("", "pdf");  // neither image nor media: no fallback
  for (int64_t id : {second, first, document}) reference(id, "post", post);
  const std::string body = "![1](" + kThumbLink + ") ![2](" + kThumbLink + "?b) ![3](" +
                           kThumbLink + "?c) ![4](" + dlLink("99.1.x") + ")";
  const std::string healed = healPostBodyQuarnelURLs(post, body);
  const std::string k1 = "/attach/qn/quarnel_k1?thumb=1", k2 = "/attach/qn/quarnel_k2?thumb=1";
  EXPECT_EQ(healed, "![1](" + k1 + ") ![2](" + k2 + ") ![3](" + kThumbLink + "?c) ![4](" +
                        dlLink("99.1.x") + ")");
  EXPECT_EQ(column("SELECT body FROM nb_posts WHERE id = ?", post), healed);

  // Once healed, nothing is written again.
  const std::string written_at = column("SELECT updated_at FROM nb_posts WHERE id = ?", post);
  clock_ += 100;
  EXPECT_EQ(healPostBodyQuarnelURLs(post, healed), healed);
  EXPECT_EQ(column("SELECT updated_at FROM nb_posts WHERE id = ?", post), written_at);
}

// Two members' rows name one object of the service, each under a key of its own: a link of
// that object in a member's post becomes his own row's address, never the other's.
TEST_F(QuarnelHealingTest, ALinkOfASharedObjectBecomesTheAuthorsOwnRow) {
  addRemote("42", "png");
  ASSERT_TRUE(DB()->InsertPrepared(
                      "INSERT INTO nb_attachments (user_id, driver, attach_key, remote_file_id, "
                      "public_url, ext, status) VALUES (2, 'quarnel', 'quarnel_0123456789abcdef', "
                      "'42', '/attach/qn/quarnel_0123456789abcdef', 'png', 1)")
                  .ok());
  const int64_t post = addPost(2);
  EXPECT_EQ(healPostBodyQuarnelURLs(post, "![a](" + dlLink("42.1700000000.x") + ")"),
            "![a](/attach/qn/quarnel_0123456789abcdef)");
}

// A link made up to name another member's object that the writer may not fetch stays as he
// wrote it, when he saves it and when his post heals: his body never shows that row's key.
TEST_F(QuarnelHealingTest, ALinkOfAnotherMembersPrivateObjectStaysAsWritten) {
  addRemote("42", "png");  // member 1's, used nowhere
  const std::string made_up = "![a](" + dlLink("42.1700000000.x") + ")";
  EXPECT_EQ(stabilizeAttachText(made_up, 2), made_up);
  EXPECT_EQ(stabilizeAttachText(made_up), made_up);
  const int64_t post = addPost(2);
  EXPECT_EQ(healPostBodyQuarnelURLs(post, made_up), made_up);
  EXPECT_EQ(resignQuarnelHTMLScoped("<img src=\"" + dlLink("42.1.x") + "\">", "post", post),
            "<img src=\"" + dlLink("42.1.x") + "\">");
  // Its owner's link of it heals.
  EXPECT_EQ(stabilizeAttachText(made_up, 1), "![a](/attach/qn/quarnel_42)");
}

TEST_F(QuarnelHealingTest, CommentsHealAgainstTheirOwnReferences) {
  const int64_t post = addPost(1);
  const int64_t comment = addComment(post, 1);
  reference(addRemote("", "jpg"), "comment", comment);
  ASSERT_EQ((*liveCommentsOf(post))->size(), 1u);  // as a viewer had the thread
  const std::string healed = healCommentBodyQuarnelURLs(comment, " " + kThumbLink + " ");
  EXPECT_EQ(healed, "/attach/qn/quarnel_k1?thumb=1");
  EXPECT_EQ(column("SELECT body FROM nb_comments WHERE id = ?", comment), healed);
  // The thread reads the healed body again rather than healing (and writing) on every view.
  EXPECT_EQ(AsString(Col((*liveCommentsOf(post))->front(), "body")), healed);
  EXPECT_EQ(healCommentBodyQuarnelURLs(0, kThumbLink), kThumbLink);
}

TEST_F(QuarnelHealingTest, RenderTimeTakesTheThumbnailFormForLinksThatMentionThumb) {
  addRemote("42", "png", dlLink("42.2.x") + "?Thumb");
  const std::string link = dlLink("42.2.x") + "?Thumb";
  EXPECT_EQ(resignQuarnelHTMLScoped("<img src=\"" + link + "\">", "post", addPost(1)),
            "<img src=\"/attach/qn/quarnel_42?thumb=1\">");
  EXPECT_EQ(stabilizeAttachText("<img src=\"" + link + "\">", 1),
            "<img src=\"/attach/qn/quarnel_42\">");
}

TEST_F(QuarnelHealingTest, ImageTagsWithAnAttachKeyOfALiveRow) {
  addRemote("42");
  auto any = [](const Row&) { return true; };
  const std::string tag = "<img data-attach-key=\"quarnel_42\" src=\"" + kThumbLink +
                          "\" data-src=\"" + dlLink("1.1.x") + "\" alt=\"https://example.com/a\">";
  EXPECT_EQ(rewriteQuarnelHTMLByAttachKey(tag, any),
            "<img data-attach-key=\"quarnel_42\" src=\"/attach/qn/quarnel_42?thumb=1\" "
            "data-src=\"/attach/qn/quarnel_42\" alt=\"https://example.com/a\">");
  EXPECT_EQ(rewriteQuarnelHTMLByAttachKey(tag, [](const Row&) { return false; }), tag);
  const std::string unknown = "<img data-attach-key=\"quarnel_5\" src=\"" + kThumbLink + "\">";
  EXPECT_EQ(rewriteQuarnelHTMLByAttachKey(unknown, any), unknown);
}

// A tag whose key names another member's object that the writer may not fetch keeps the
// address he wrote, when he saves it and when his post is shown; its owner's tag, or one of a
// row its owner's post has published, gets the stable address.
TEST_F(QuarnelHealingTest, ImageTagsTakeTheKeyOnlyOfARowTheWriterMayFetch) {
  addRemote("42");  // member 1's, used nowhere
  const std::string tag =
      "<img data-attach-key=\"quarnel_42\" src=\"" + dlLink("42.1700000000.x") + "\">";
  const std::string stable = "<img data-attach-key=\"quarnel_42\" src=\"/attach/qn/quarnel_42\">";
  EXPECT_EQ(stabilizeAttachText(tag, 2), tag);
  EXPECT_EQ(stabilizeAttachText(tag), tag);
  const int64_t post_of_2 = addPost(2);
  EXPECT_EQ(resignQuarnelHTMLScoped(tag, "post", post_of_2), tag);
  EXPECT_EQ(stabilizeAttachText(tag, 1), stable);

  // Published by its owner, the row is open to every writer.
  const int64_t post_of_1 =
      insertPost({{"user_id", 1}, {"board_id", 1}, {"title", "t"}, {"body", ""}, {"status", 1}});
  ASSERT_TRUE(SyncAttachmentRefs("post", post_of_1, "![a](/attach/qn/quarnel_42)").ok());
  EXPECT_EQ(stabilizeAttachText(tag, 2), stable);
}

TEST_F(QuarnelHealingTest, EditorMapSignsOnlyLiveRowsTheViewerMaySee) {
  addRemote("7");
  addRemote("8", "png", "", 0);  // in the trash
  const std::string body = "![a](/attach/qn/quarnel_7) ![b](/attach/qn/quarnel_8) "
                           "https://x.example/attach/qn/quarnel_7?thumb=1";
  const Value map = buildRemoteSignedMap(body);
  EXPECT_EQ(map, (Value{{"/attach/qn/quarnel_7", "https://dl.quarnel.com/dl/x.NDIuMTcwMDAwMDAwMC54.sig"},
                        {"/attach/qn/quarnel_7?thumb=1", "https://thumbs.quarnelcdn.com/t/42.jpg"}}));
  EXPECT_EQ(host_.count("/api/v1/objects/url"), 1);  // one fresh link per object
  EXPECT_TRUE(buildRemoteSignedMap(body, [](const Row&) { return false; }).empty());
  EXPECT_EQ(extractQuarnelStableKeys("/attach/qn/a-1?x /attach/qn/b_2/c /attach/qn/a-1 /attach/qn/"),
            (std::vector<std::string>{"a-1", "b_2"}));
}

}  // namespace
}  // namespace nb::refs_test
