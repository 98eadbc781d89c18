// References, image limits and the trash cascade against the throwaway database.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "attach/refs/attach_refs.h"
#include "attach/refs/refs_detail.h"
#include "platform/mysql/connection.h"
#include "refs_fixture.h"

namespace nb::refs_test {
namespace {

namespace fs = std::filesystem;

using Live = std::pair<int64_t, int64_t>;
const Live kLive{1, 0};

TEST_F(RefsTest, ResolvesAddressesToLiveAttachments) {
  const int64_t a = addAttach(1, "2025/01/02/a.png");
  const int64_t trashed = addAttach(1, "old.png", 0);
  ASSERT_FALSE(
      db_.Exec("UPDATE nb_attachments SET public_url = 'https://cdn.example/a.png?sig=1'"
               " WHERE id = " +
               std::to_string(trashed)));
  const int64_t remote = addAttach(1, "remote");
  ASSERT_FALSE(
      db_.Exec("UPDATE nb_attachments SET driver = 'quarnel', attach_key = 'quarnel_42',"
               " public_url = '' WHERE id = " +
               std::to_string(remote)));
  const int64_t cdn = addAttach(1, "cdn");
  ASSERT_FALSE(
      db_.Exec("UPDATE nb_attachments SET public_url = 'https://cdn.example/c.png' "
               "WHERE id = " +
               std::to_string(cdn)));
  // A live row whose stored address is the download path of the trashed one.
  const int64_t decoy = addAttach(1, "decoy");
  ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET public_url = '/download/" +
                        std::to_string(trashed) + "/old.png' WHERE id = " + std::to_string(decoy)));
  Database& db = *DB();
  struct Case {
    std::string address;
    int64_t id;
  };
  const Case cases[] = {
      {"/attach/2025/01/02/a.png", a},
      {" attach/2025/01/02/a.png?v=1 ", a},
      {"https://other.example/attach/2025/01/02/a.png", a},  // path lookups of "/attach/"
      {"/download/" + std::to_string(a) + "/a.png", a},
      // A download path decides alone, even where another lookup would match.
      {"/download/" + std::to_string(trashed) + "/old.png", 0},
      {"/attach/old.png", 0},
      {"https://x.example/attach/qn/quarnel_42?thumb=1", remote},
      {"https://cdn.example/c.png?sig=abc&amp;x=1", cdn},
      {"https://cdn.example/a.png?sig=1", 0},
      {"https://elsewhere.example/page", 0},
      {"local_cdn", cdn},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::resolveAttachIDByURL(db, c.address), c.id) << c.address;
  }
}

TEST_F(RefsTest, SyncFollowsTheSavedBody) {
  const int64_t a = addAttach(1, "a.png");
  const int64_t b = addAttach(1, "b.png");
  const int64_t trashed = addAttach(1, "t.png", 0);
  const int64_t post = addPost(1);

  // The same image as Markdown and HTML gives one reference.
  SyncAttachmentRefs("post", post,
                     "![a](/attach/a.png) <img src=\"/attach/a.png\"> [b](/download/" +
                         std::to_string(b) + ") ![t](/attach/t.png)");
  EXPECT_EQ(refsOf(a), (RefSet{{"post", post}}));
  EXPECT_EQ(refsOf(b), (RefSet{{"post", post}}));
  EXPECT_TRUE(refsOf(trashed).empty());

  auto created =
      db_.Query("SELECT created_at FROM nb_attachment_refs WHERE attach_id = " + std::to_string(a));
  clock_ += 100;
  SyncAttachmentRefs("post", post, "only ![a](/attach/a.png)");
  EXPECT_EQ(refsOf(a), (RefSet{{"post", post}}));
  EXPECT_TRUE(refsOf(b).empty());
  auto kept =
      db_.Query("SELECT created_at FROM nb_attachment_refs WHERE attach_id = " + std::to_string(a));
  ASSERT_TRUE(created.ok() && kept.ok());
  EXPECT_EQ(AsInt64(Col(kept->at(0), "created_at")), AsInt64(Col(created->at(0), "created_at")));

  const int64_t comment = addComment(post, 1);
  SyncAttachmentRefs("comment", comment, "![a](/attach/a.png)");
  SyncAttachmentRefs("post", post, "");
  EXPECT_EQ(refsOf(a), (RefSet{{"comment", comment}}));

  // Other target types and ids below 1 are left alone.
  SyncAttachmentRefs("page", 5, "![b](/attach/b.png)");
  SyncAttachmentRefs("post", 0, "![b](/attach/b.png)");
  EXPECT_TRUE(refsOf(b).empty());
}

// A body that shows its author's own attachment the trash of some post or comment took along
// brings it back; one its owner deleted, or another member's that a trash took, stays in the
// trash and, like an address of no row at all, is named as gone; so is another member's upload
// that nothing opens, as a download of it would say. Links to other sites are not files of
// this site.
TEST_F(RefsTest, SyncBringsBackWhatTheTrashOfContentTookAndNamesWhatIsGone) {
  const int64_t post = addPost(1);
  const int64_t elsewhere = addPost(1);
  const int64_t others_post = addPost(2);
  const int64_t cascaded = addAttach(1, "cascaded.png", 0);
  const int64_t deleted_by_owner = addAttach(1, "deleted.png", 0);
  const int64_t others = addAttach(2, "others.png", 0);
  for (auto [attach, trash] : {std::pair{cascaded, elsewhere}, std::pair{others, others_post}}) {
    ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET trash_post_id = " + std::to_string(trash) +
                          ", deleted_at = 5 WHERE id = " + std::to_string(attach)));
  }
  const std::string others_download = "/download/" + std::to_string(others) + "/others.png";
  const int64_t private_one = addAttach(2, "private.pdf");
  const std::string private_download = "/download/" + std::to_string(private_one) + "/p.pdf";

  auto missing = SyncAttachmentRefs(
      "post", post,
      "![c](/attach/cascaded.png) ![d](/attach/deleted.png) ![n](/attach/never.png) "
      "![x](https://elsewhere.example/x.png) ![g](/download/99999/gone.png) "
      "![o](/attach/others.png) [o](" +
          others_download + ") [p](" + private_download + ") [p](https://site.example" +
          private_download + ") [p](/attach/private.pdf)");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(*missing, (std::vector<std::string>{
                          "/attach/deleted.png", "/attach/never.png", "/download/99999/gone.png",
                          "/attach/others.png", others_download, private_download,
                          "https://site.example" + private_download, "/attach/private.pdf"}));
  EXPECT_EQ(stateOf(cascaded), kLive);
  EXPECT_EQ(refsOf(cascaded), (RefSet{{"post", post}}));
  EXPECT_EQ(
      AsInt64(*DB()->GetOnePrepared("SELECT status FROM nb_attachments WHERE id = ?", {others})),
      0);
  EXPECT_TRUE(refsOf(others).empty());
  EXPECT_EQ(AsInt64(*DB()->GetOnePrepared("SELECT status FROM nb_attachments WHERE id = ?",
                                          {deleted_by_owner})),
            0);
  EXPECT_TRUE(refsOf(deleted_by_owner).empty());
  EXPECT_TRUE(refsOf(private_one).empty());  // another member's upload the author may not fetch
}

// Another member's attachment held by a second session that moves it to the trash with his
// content (uncommitted). Published, so the writer may use it: the save waits for the row, then
// leaves it in the trash and records no use of it. Unpublished, so the writer may not: the save
// never locks it and is done while the row is still held.
TEST_F(RefsTest, ASaveNeverBringsBackOrWaitsForAnotherMembersRowItsTrashTakes) {
  using namespace std::chrono_literals;
  for (const bool published : {true, false}) {
    SCOPED_TRACE(published ? "published" : "unpublished");
    const std::string name = published ? "theirs.png" : "private.png";
    const int64_t theirs = addAttach(2, name);
    const int64_t their_post =
        insertPost({{"user_id", 2}, {"board_id", 1}, {"title", "t"}, {"body", ""}, {"status", 1}});
    if (published) {
      ASSERT_TRUE(SyncAttachmentRefs("post", their_post, "![t](/attach/" + name + ")").ok());
    }
    const int64_t post = addPost(1);
    std::unique_ptr<mysql::Connection> trash = db_.OwnSession();
    ASSERT_TRUE(trash);
    ASSERT_FALSE(trash->exec("START TRANSACTION"));
    ASSERT_FALSE(trash->exec("UPDATE nb_posts SET status = 0 WHERE id = ?", {their_post}));
    ASSERT_FALSE(trash->exec("DELETE FROM nb_attachment_refs WHERE attach_id = ?", {theirs}));
    ASSERT_FALSE(trash->exec(
        "UPDATE nb_attachments SET status = 0, deleted_at = ?, trash_post_id = ? WHERE id = ?",
        {clock_, their_post, theirs}));

    auto save = std::async(std::launch::async, [&] {
      return SyncAttachmentRefs("post", post, "![t](/attach/" + name + ")");
    });
    if (published) {
      EXPECT_EQ(save.wait_for(400ms), std::future_status::timeout) << "the save waits for the row";
    } else {
      EXPECT_EQ(save.wait_for(30s), std::future_status::ready) << "the save locked the row";
    }
    ASSERT_FALSE(trash->exec("COMMIT"));
    auto missing = save.get();
    ASSERT_TRUE(missing.ok()) << missing.error().message();
    EXPECT_EQ(*missing, std::vector<std::string>{"/attach/" + name});
    EXPECT_EQ(stateOf(theirs).first, 0);
    EXPECT_EQ(stateOf(theirs).second, their_post);
    EXPECT_TRUE(refsOf(theirs).empty());
  }
}

// The trash of a post waits for the lock of an attachment row that a save of another post
// holds (held here between the save's lock and its writing of the use): it then sees that use
// and leaves the attachment live.
TEST_F(RefsTest, TheTrashOfAPostWaitsForASaveUsingItsAttachment) {
  using namespace std::chrono_literals;
  const fs::path hold = fs::temp_directory_path() / ("nb-refs-hold-" + std::to_string(::getpid()));
  const std::string reached = hold.string() + ".reached";
  const int64_t picture = addAttach(1, "harbour.png");
  const int64_t trashed_post = addPost(1);
  const int64_t saved_post = addPost(1);
  ASSERT_TRUE(SyncAttachmentRefs("post", trashed_post, "![h](/attach/harbour.png)").ok());
  fs::remove(reached);
  std::ofstream(hold) << "hold\n";
  ::setenv("NIMBORA_TEST_SAVE_HOLD", hold.c_str(), 1);

  auto save = std::async(std::launch::async, [&] {
    return SyncAttachmentRefs("post", saved_post, "![h](/attach/harbour.png)");
  });
  for (int i = 0; i < 250 && !fs::exists(reached); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(reached));
  ::unsetenv("NIMBORA_TEST_SAVE_HOLD");
  auto trash = std::async(std::launch::async, [&] { return onPostSoftDeleted(*app_, trashed_post); });
  EXPECT_EQ(trash.wait_for(400ms), std::future_status::timeout) << "the trash waits for the row";
  fs::remove(hold);
  EXPECT_TRUE(save.get().ok());
  EXPECT_FALSE(trash.get());
  EXPECT_EQ(stateOf(picture), kLive);
  EXPECT_EQ(refsOf(picture), (RefSet{{"post", saved_post}}));
  fs::remove(reached);
}

// Rows of two members naming one stored file (as uploads of the same bytes once were): a use
// by member 1 names his own row whenever he has one, live or taken to the trash with his
// content (and then brings it back), whichever row a plain lookup meets first; member 2's live
// row only when member 1 holds none, or only one he deleted himself.
TEST_F(RefsTest, AUseNamesTheAuthorsOwnRowOfASharedFileWheneverHeHasOne) {
  const int64_t theirs = addAttach(2, "quay.png");  // the lower id: a plain lookup meets it first
  const int64_t mine = addAttach(1, "quay-copy.png");
  ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET storage_path = 'attachments/quay.png', "
                        "public_url = '/attach/quay.png' WHERE id = " + std::to_string(mine)));
  const int64_t my_post = addPost(1);
  const std::string by_theirs = "/download/" + std::to_string(theirs) + "/quay.png";
  auto put_mine = [&](int status, int64_t trash_post) {
    ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET status = " + std::to_string(status) +
                          ", trash_post_id = " + std::to_string(trash_post) +
                          ", deleted_at = " + std::to_string(status ? 0 : clock_) +
                          " WHERE id = " + std::to_string(mine)));
  };
  struct Case {
    const char* state;
    int status;
    int64_t trash_post;
    int64_t named;
  };
  const Case cases[] = {
      {"live", 1, 0, mine},
      {"in the trash with his post", 0, my_post, mine},
      {"deleted by himself", 0, 0, theirs},
  };
  Database& db = *DB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    put_mine(c.status, c.trash_post);
    for (const std::string& address : {std::string("/attach/quay.png"), by_theirs}) {
      EXPECT_EQ(detail::resolveAttachIDFor(db, address, 1), c.named) << address;
      EXPECT_EQ(detail::resolveAttachIDFor(db, address, 2), theirs) << address;
    }
    EXPECT_EQ(detail::resolveAttachIDFor(db, "/attach/quay.png", 0), theirs);
  }

  // A save (as an edit or a restore makes) while his row is in the trash with his content
  // brings it back and records the use on it.
  put_mine(0, my_post);
  auto missing = SyncAttachmentRefs("post", my_post, "![q](/attach/quay.png)");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_TRUE(missing->empty());
  EXPECT_EQ(stateOf(mine), kLive);
  EXPECT_EQ(refsOf(mine), (RefSet{{"post", my_post}}));
  EXPECT_TRUE(refsOf(theirs).empty());

  // Without a row of his own, the other member's live row.
  ASSERT_FALSE(db_.Exec("DELETE FROM nb_attachments WHERE id = " + std::to_string(mine)));
  EXPECT_EQ(detail::resolveAttachIDFor(db, "/attach/quay.png", 1), theirs);
}

// The trash of a post touches only its own tree's uses: another connection holding, in an open
// transaction, uses of other threads' comments (one dropped by an edit, one being written) and
// the row it locked for them keeps it from nothing.
TEST_F(RefsTest, TheTrashOfAPostWaitsOnNoOtherThreadsUses) {
  using namespace std::chrono_literals;
  const int64_t post = addPost(1);
  const int64_t comment = addComment(post, 1);
  const int64_t other_post = addPost(2);
  const int64_t edited = addComment(other_post, 2);
  const int64_t written = addComment(other_post, 2);
  const int64_t later_post = addPost(2);
  const int64_t later = addComment(later_post, 2);
  const int64_t here = addAttach(1, "here.png");
  const int64_t there = addAttach(2, "there.png");
  ASSERT_TRUE(SyncAttachmentRefs("post", post, "![h](/attach/here.png)").ok());
  ASSERT_TRUE(SyncAttachmentRefs("comment", comment, "![h](/attach/here.png)").ok());
  ASSERT_TRUE(SyncAttachmentRefs("comment", edited, "![t](/attach/there.png)").ok());
  ASSERT_TRUE(SyncAttachmentRefs("comment", later, "![t](/attach/there.png)").ok());

  std::unique_ptr<mysql::Connection> other = db_.OwnSession();
  ASSERT_TRUE(other);
  ASSERT_FALSE(other->exec("START TRANSACTION"));
  ASSERT_FALSE(other->exec("SELECT id FROM nb_attachments WHERE id = ? FOR UPDATE", {there}));
  ASSERT_FALSE(other->exec(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id = ?", {edited}));
  ASSERT_FALSE(other->exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
                           "VALUES (?, 'comment', ?)",
                           {there, written}));

  auto trash = std::async(std::launch::async, [&] { return onPostSoftDeleted(*app_, post); });
  const bool finished = trash.wait_for(30s) == std::future_status::ready;
  ASSERT_FALSE(other->exec("ROLLBACK"));
  EXPECT_TRUE(finished) << "the trash waited for another thread's uses";
  EXPECT_FALSE(trash.get());
  EXPECT_EQ(stateOf(here), (Live{0, post}));
  EXPECT_TRUE(refsOf(here).empty());
  EXPECT_EQ(stateOf(there), kLive);
  EXPECT_EQ(refsOf(there), (RefSet{{"comment", edited}, {"comment", later}}));
}

TEST_F(RefsTest, EditorRemovalsTrashOnlyOwnUnusedAttachments) {
  const int64_t mine = addAttach(1, "mine.png");
  const int64_t shared = addAttach(1, "shared.png");
  const int64_t still_in_body = addAttach(1, "body.png");
  const int64_t by_address = addAttach(1, "addr.png");
  const int64_t theirs = addAttach(2, "theirs.png");
  const int64_t post = addPost(1);
  const int64_t other_post = addPost(1);
  SyncAttachmentRefs("post", other_post, "![s](/attach/shared.png)");

  const std::string body = "![b](/attach/body.png)";
  SyncAttachmentRefs("post", post, body);
  SoftDeleteEditorRemovedAttaches(1, body, {mine, shared, still_in_body, theirs, 0, 999},
                                  "/attach/addr.png,\n/attach/nothing.png");
  EXPECT_EQ(stateOf(mine), (Live{0, 0}));
  EXPECT_EQ(stateOf(by_address), (Live{0, 0}));
  EXPECT_EQ(stateOf(shared), kLive);
  EXPECT_EQ(stateOf(still_in_body), kLive);
  EXPECT_EQ(stateOf(theirs), kLive);
}

TEST_F(RefsTest, TrashingAPostTrashesAttachmentsNothingElseUses) {
  const int64_t post = addPost(1);
  const int64_t other_post = addPost(1);
  const int64_t own = addAttach(1, "own.png");
  const int64_t in_comment = addAttach(2, "comment.png");  // another member's upload
  const int64_t in_hidden = addAttach(2, "hidden.png");    // used by a hidden comment
  const int64_t shared = addAttach(1, "shared.png");       // also used by another post
  const int64_t unrelated = addAttach(1, "unrelated.png");
  const int64_t comment = addComment(post, 2);
  const int64_t hidden = addComment(post, 2, 0);
  SyncAttachmentRefs("post", post, "![o](/attach/own.png) ![s](/attach/shared.png)");
  SyncAttachmentRefs("comment", comment, "![c](/attach/comment.png)");
  SyncAttachmentRefs("comment", hidden, "![h](/attach/hidden.png)");
  SyncAttachmentRefs("post", other_post, "![s](/attach/shared.png)");

  onPostSoftDeleted(*app_, post);
  EXPECT_EQ(stateOf(own), (Live{0, post}));
  EXPECT_EQ(stateOf(in_comment), (Live{0, post}));
  EXPECT_EQ(stateOf(in_hidden), (Live{0, post}));
  EXPECT_EQ(stateOf(shared), kLive);
  EXPECT_EQ(stateOf(unrelated), kLive);
  EXPECT_EQ(refsOf(shared), (RefSet{{"post", other_post}}));
  EXPECT_TRUE(refsOf(in_comment).empty());

  onPostSoftDeleted(*app_, 0);  // does nothing
  EXPECT_EQ(stateOf(shared), kLive);
}

TEST_F(RefsTest, TrashingACommentLooksUpItsPost) {
  const int64_t post = addPost(1);
  const int64_t comment = addComment(post, 2);
  const int64_t other = addComment(post, 2);
  const int64_t only_here = addAttach(2, "only.png");
  const int64_t also_other = addAttach(2, "both.png");
  SyncAttachmentRefs("comment", comment, "![o](/attach/only.png) ![b](/attach/both.png)");
  SyncAttachmentRefs("comment", other, "![b](/attach/both.png)");

  onCommentSoftDeleted(*app_, comment, 0);
  EXPECT_EQ(stateOf(only_here), (Live{0, post}));
  EXPECT_EQ(stateOf(also_other), kLive);
  EXPECT_EQ(refsOf(also_other), (RefSet{{"comment", other}}));
}

TEST_F(RefsTest, TrashingMovesOnlyTheAuthorsOwnAttachments) {
  const int64_t post_of_1 = addPost(1);
  const int64_t post_of_2 = addPost(2);
  const int64_t shared = addAttach(1, "shared.png");   // member 1's, used by both posts
  const int64_t foreign = addAttach(3, "foreign.png");  // member 3's, used only by member 1
  SyncAttachmentRefs("post", post_of_1, "![s](/attach/shared.png) ![f](/attach/foreign.png)");
  SyncAttachmentRefs("post", post_of_2, "![s](/attach/shared.png)");

  onPostSoftDeleted(*app_, post_of_2);  // member 1's image, still used by member 1's post
  EXPECT_EQ(stateOf(shared), kLive);
  onPostSoftDeleted(*app_, post_of_1);
  EXPECT_EQ(stateOf(shared), (Live{0, post_of_1}));
  EXPECT_EQ(stateOf(foreign), kLive);  // not the author's: it stays, only its reference goes
  EXPECT_TRUE(refsOf(foreign).empty());
}

TEST_F(RefsTest, PurgeCollectsAttachmentsExclusiveToThePosts) {
  const int64_t post = addPost(1);
  const int64_t other_post = addPost(1);
  const int64_t comment = addComment(post, 2);
  const int64_t elsewhere = addComment(other_post, 2);
  const int64_t only_here = addAttach(1, "only.png");
  const int64_t in_comment = addAttach(2, "comment.png");
  addAttach(2, "shared.png");  // also used outside the post: never collected
  addAttach(3, "foreign.png");  // another member's, used only here: not the authors' to delete
  const int64_t trashed_by_post = addAttach(1, "earlier.png", 0);
  ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET trash_post_id = " + std::to_string(post) +
                        " WHERE id = " + std::to_string(trashed_by_post)));
  SyncAttachmentRefs("post", post, "![o](/attach/only.png) ![f](/attach/foreign.png)");
  SyncAttachmentRefs("comment", comment, "![c](/attach/comment.png) ![s](/attach/shared.png)");
  SyncAttachmentRefs("comment", elsewhere, "![s](/attach/shared.png)");
  EXPECT_EQ(collectAttachIDsForPostPurge(*app_, {post, 0}),
            (std::vector<int64_t>{only_here, in_comment, trashed_by_post}));
}

TEST_F(RefsTest, RestoreTargetsAndImageCountBackfill) {
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_users (id, username, display_name, profile_slug, status) "
                        "VALUES (42, 'dora', 'Dora', 'dora', 1), (43, 'ed', 'Ed', 'ed', 0)"));
  EXPECT_EQ(resolveActiveUserID("42")->username, "dora");
  EXPECT_EQ(resolveActiveUserID("0042")->id, 42);
  EXPECT_EQ(resolveActiveUserID(" dora ")->id, 42);
  EXPECT_EQ(resolveActiveUserID("").error().message(), "请指定目标用户");
  EXPECT_EQ(resolveActiveUserID("nobody").error().message(), "用户不存在");
  EXPECT_EQ(resolveActiveUserID("43").error().message(), "用户已停用，无法恢复到该账号");

  const int64_t post = addPost(1);
  ASSERT_FALSE(db_.Exec("UPDATE nb_posts SET body = '![a](/a.png) <img src=\"/a.png\"> "
                        "![b](/b.png)', image_count = 0 WHERE id = " + std::to_string(post)));
  ASSERT_TRUE(FillPostImageCounts(*DB()));
  EXPECT_EQ(imageCount(post), 2);
  EXPECT_EQ(GetSetting("post_image_count_bf_v1", ""), "1");
  // Once marked, it never runs again.
  ASSERT_FALSE(db_.Exec("UPDATE nb_posts SET image_count = 9"));
  ASSERT_TRUE(FillPostImageCounts(*DB()));
  EXPECT_EQ(imageCount(post), 9);
}

// A fill stopped between batches goes on after the last post it did, never from the start.
TEST_F(RefsTest, ImageCountFillResumesWhereItStopped) {
  std::vector<int64_t> posts;
  for (int i = 0; i < 5; ++i) {
    posts.push_back(addPost(1));
    ASSERT_FALSE(db_.Exec("UPDATE nb_posts SET body = '![a](/a.png)', image_count = 0 WHERE id = " +
                          std::to_string(posts.back())));
  }
  int batches = 0;
  EXPECT_FALSE(FillPostImageCounts(*DB(), [&batches] { return batches++ < 2; }, 2));
  EXPECT_EQ(GetSetting("post_image_count_bf_v1", ""), "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(imageCount(posts[i]), i < 4 ? 1 : 0) << i;

  // Posts already done are not read again: a change to one of them stays.
  ASSERT_FALSE(
      db_.Exec("UPDATE nb_posts SET image_count = 7 WHERE id = " + std::to_string(posts[0])));
  EXPECT_TRUE(FillPostImageCounts(*DB(), {}, 2));
  EXPECT_EQ(imageCount(posts[0]), 7);
  EXPECT_EQ(imageCount(posts[4]), 1);
  EXPECT_EQ(GetSetting("post_image_count_bf_v1", ""), "1");
}

TEST_F(RefsTest, ImageLimits) {
  const std::string five = "![1](/1) ![2](/2) ![3](/3) ![4](/4) ![5](/5)";
  const std::string six = five + " <img src=/6>";
  EXPECT_FALSE(ValidateImageCount(five, "comment"));
  Error too_many = ValidateImageCount(six, "comment");
  ASSERT_TRUE(too_many);
  EXPECT_EQ(too_many.message(), "评论最多插入 5 张图片");
  EXPECT_FALSE(ValidateImageCount(six + six + six, "post"));  // default 0: no limit

  ASSERT_FALSE(UpsertSetting("attach_max_per_post", " 2 "));
  ASSERT_FALSE(UpsertSetting("attach_max_per_comment", "0"));
  EXPECT_EQ(ValidateImageCount(six, "post").message(), "帖子最多插入 2 张图片");
  EXPECT_EQ(ValidateImageCount(six, "anything").message(), "帖子最多插入 2 张图片");
  EXPECT_FALSE(ValidateImageCount(six, "comment"));
  ASSERT_FALSE(UpsertSetting("attach_max_per_post", "2x"));  // unreadable: the default
  EXPECT_FALSE(ValidateImageCount(six, "post"));
}

}  // namespace
}  // namespace nb::refs_test
