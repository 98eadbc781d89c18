// Pictures through the real executable while the content that shows them moves: a picture two
// posts share comes back with whichever of them is restored, however the trash went, and an
// emptying of the attachment trash right after leaves it alone; a save that races the orphan
// collector either keeps its picture or tells the author it is gone, and no use names a row
// that no longer exists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/http_date.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

class SharedFilesJourney : public MooringsSite {
 protected:
  void SetUp() override {
    hold_ = fs::temp_directory_path() / ("nb-save-hold-" + std::to_string(::getpid()));
    fs::remove(hold_);
    fs::remove(reached());
    ::setenv("NIMBORA_TEST_SAVE_HOLD", hold_.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(MooringsSite::SetUp());
    ::unsetenv("NIMBORA_TEST_SAVE_HOLD");
  }
  void TearDown() override {
    fs::remove(hold_);
    fs::remove(reached());
    MooringsSite::TearDown();
  }

  std::string reached() const { return hold_.string() + ".reached"; }

  static std::string picture(const std::string& name) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png += "shared picture " + name;
    png.resize(900, 'p');
    return png;
  }

  // A member of the site signed in with a browser of his own.
  std::unique_ptr<Browser> member(const std::string& name) {
    addMember(name);
    auto who = std::make_unique<Browser>(port_);
    Fields login = who->solvedCaptcha();
    login.insert(login.end(), {{"username", name}, {"password", "member-pass-1"}});
    EXPECT_TRUE(who->api("/api/v1/login", login, false).value("success", false)) << name;
    who->session();
    return who;
  }

  struct Upload {
    int64_t id = 0;
    std::string address, key;
  };
  static Upload upload(Browser& who, const std::string& name) {
    Value answer =
        parsed(who.upload("/api/v1/attach/upload", "file", name + ".png", picture(name)));
    EXPECT_TRUE(answer.value("success", false)) << answer.dump();
    return {answer["data"].value("id", int64_t{0}), answer["data"].value("public_url", ""),
            answer["data"].value("attach_key", "")};
  }

  Value publish(Browser& who, const std::string& title, const std::string& body) {
    return who.api(
        "/api/v1/post",
        {{"title", title}, {"body", body}, {"board_id", board_id_}, {"post_type", "text"}});
  }
  int64_t newPost(Browser& who, const std::string& title, const std::string& body) {
    Value created = publish(who, title, body);
    EXPECT_TRUE(created.value("success", false)) << created.dump();
    return created["data"].value("id", int64_t{0});
  }

  // Empties the attachment trash as the console does, and waits for the job to end.
  void emptyAttachmentTrash() {
    Rows trashed = rows("SELECT id FROM nb_attachments WHERE status = 0");
    if (trashed.empty()) return;
    std::string ids;
    for (const Row& r : trashed)
      ids += (ids.empty() ? "" : ",") + std::to_string(AsInt64(Col(r, "id")));
    Value queued =
        parsed(op_->postForm("/api/v1/admin/attach/purge", {{"ids", ids}, {"_csrf", token_}}));
    ASSERT_TRUE(queued.value("success", false)) << queued.dump();
    const std::string job = std::to_string(queued["data"].value("job_id", int64_t{0}));
    std::string status;
    for (int i = 0; i < 400 && status != "done" && status != "failed"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      status = row("SELECT status FROM nb_purge_jobs WHERE id = " + job).value("status", "");
    }
    ASSERT_EQ(status, "done");
  }

  // The picture answers with its bytes to `who`.
  static void expectServed(Browser& who, const Upload& file, const std::string& name,
                           const std::string& viewer) {
    HttpResult served = who.get(file.address);
    EXPECT_EQ(served.status, 200) << viewer << " " << file.address;
    EXPECT_EQ(served.body, picture(name)) << viewer;
  }

  // A row of the member `username` naming the stored file of the row `of`, as a second upload
  // of the same bytes was kept before each upload got a file of its own. Answers its id.
  int64_t holdSameFile(const std::string& username, int64_t of) {
    const std::string key = "local_same_" + username + "_" + std::to_string(of);
    exec("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, "
         "public_url, thumb_url, mime, ext, bytes, sha256, status, created_at, updated_at) "
         "SELECT u.id, a.driver, '" + key + "', a.filename, a.storage_path, a.public_url, "
         "a.thumb_url, a.mime, a.ext, a.bytes, a.sha256, 1, a.created_at, a.updated_at "
         "FROM nb_attachments a JOIN nb_users u ON u.username = '" + username +
         "' WHERE a.id = " + std::to_string(of));
    return count("SELECT id FROM nb_attachments WHERE attach_key = '" + key + "'");
  }

  int64_t statusOf(int64_t attach_id) {
    return count("SELECT status FROM nb_attachments WHERE id = " + std::to_string(attach_id));
  }
  int64_t usesOf(int64_t attach_id, const std::string& type, int64_t target) {
    return count("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id = " +
                 std::to_string(attach_id) + " AND target_type = '" + type +
                 "' AND target_id = " + std::to_string(target));
  }

  int64_t danglingRefs() {
    return count(
        "SELECT COUNT(*) FROM nb_attachment_refs r LEFT JOIN nb_attachments a ON a.id = "
        "r.attach_id WHERE a.id IS NULL");
  }

  fs::path hold_;
};

// Two posts of one member show one picture (the second use is a post, or the member's comment on
// another post); the trash takes them in either order, then one comes back; the attachment
// trash is emptied at once. The post that came back shows its picture to its owner and to
// guests.
TEST_F(SharedFilesJourney, ARestoredPostShowsThePictureItSharedWhateverWentLast) {
  struct Actors {
    Browser& author;
    int64_t p1, p2, comment;
  };
  using Step = std::function<Value(Actors&)>;
  auto author_trash = [](int64_t Actors::*post) -> Step {
    return [post](Actors& a) {
      return a.author.api("/api/v1/post/batch",
                          {{"op", "delete"}, {"ids", std::to_string(a.*post)}});
    };
  };
  auto author_restore = [](std::vector<int64_t Actors::*> posts) -> Step {
    return [posts](Actors& a) {
      std::string ids;
      for (auto post : posts) ids += (ids.empty() ? "" : ",") + std::to_string(a.*post);
      return a.author.api("/api/v1/post/batch", {{"op", "restore"}, {"ids", ids}});
    };
  };
  Step trash_comment = [](Actors& a) {
    return a.author.api("/api/v1/comment/batch",
                        {{"op", "delete"}, {"ids", std::to_string(a.comment)}});
  };
  auto console = [this](const std::string& op, int64_t Actors::*post) -> Step {
    return [this, op, post](Actors& a) {
      return parsed(
          op_->postForm("/api/v1/admin/post",
                        {{"post_id", std::to_string(a.*post)}, {"op", op}, {"_csrf", token_}}));
    };
  };
  struct Sequence {
    const char* name;
    bool second_use_in_comment;
    std::vector<Step> steps;
    std::vector<int64_t Actors::*> live;  // the posts live at the end
  };
  const std::vector<Sequence> sequences = {
      {"p1 then p2, p1 back",
       false,
       {author_trash(&Actors::p1), author_trash(&Actors::p2), author_restore({&Actors::p1})},
       {&Actors::p1}},
      {"p2 then p1, p1 back",
       false,
       {author_trash(&Actors::p2), author_trash(&Actors::p1), author_restore({&Actors::p1})},
       {&Actors::p1}},
      {"both back in one batch",
       false,
       {author_trash(&Actors::p1), author_trash(&Actors::p2),
        author_restore({&Actors::p1, &Actors::p2})},
       {&Actors::p1, &Actors::p2}},
      {"last use a comment",
       true,
       {author_trash(&Actors::p1), trash_comment, author_restore({&Actors::p1})},
       {&Actors::p1}},
      {"console's restore",
       false,
       {console("hide", &Actors::p1), author_trash(&Actors::p2), console("restore", &Actors::p1)},
       {&Actors::p1}},
  };
  Browser guest(port_);
  int n = 0;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    const std::string name = "seq" + std::to_string(++n);
    std::unique_ptr<Browser> author = member(name);
    const Upload file = upload(*author, name);
    ASSERT_FALSE(file.address.empty());
    const std::string shows = "A picture of the quay: ![quay](" + file.address + ")";
    Actors actors{*author, 0, 0, 0};
    actors.p1 = newPost(*author, "The quay at dawn " + name, shows);
    actors.p2 = newPost(*author, "The quay at dusk " + name,
                        sequence.second_use_in_comment ? "No picture in this one at all." : shows);
    if (sequence.second_use_in_comment) {
      Value said =
          author->api("/api/v1/comment", {{"post_id", std::to_string(actors.p2)}, {"body", shows}});
      ASSERT_TRUE(said.value("success", false)) << said.dump();
      actors.comment = said["data"].value("id", int64_t{0});
    }
    for (const Step& step : sequence.steps) {
      Value done = step(actors);
      ASSERT_TRUE(done.value("success", false)) << done.dump();
    }
    ASSERT_NO_FATAL_FAILURE(emptyAttachmentTrash());

    EXPECT_EQ(count("SELECT status FROM nb_attachments WHERE id = " + std::to_string(file.id)), 1);
    for (auto post : sequence.live) {
      const std::string id = std::to_string(actors.*post);
      EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id = " +
                      std::to_string(file.id) + " AND target_type = 'post' AND target_id = " + id),
                1)
          << id;
      HttpResult page = guest.get("/topic/" + id);
      if (page.status == 301) page = guest.get(page.header("Location"));
      EXPECT_EQ(page.status, 200) << id;
      EXPECT_NE(page.body.find(file.address), std::string::npos) << id;
    }
    expectServed(*author, file, name, "owner");
    expectServed(guest, file, name, "guest");
  }
}

// The validators a file answer carries.
struct Validators {
  std::string tag, modified;
  bool operator==(const Validators&) const = default;
};
Validators validatorsOf(const HttpResult& answer) {
  return {answer.header("ETag"), answer.header("Last-Modified")};
}

// Ada's picture is an hour old when Ben uploads the same bytes: his upload is a file of its own,
// and every answer of his row (by address and by id; GET, HEAD and a range) carries his upload's
// time and a tag of his row, under which his conditional requests hold; Ada's answers stay as
// they were. Deleting his upload for good takes his file and leaves Ada's picture.
TEST_F(SharedFilesJourney, ASecondUploadOfTheSameBytesIsAFileOfItsOwnWithItsOwnTime) {
  std::unique_ptr<Browser> ada = member("time_ada");
  std::unique_ptr<Browser> ben = member("time_ben");
  const Upload adas = upload(*ada, "same");
  const std::string storage_of = "SELECT storage_path FROM nb_attachments WHERE id = ";
  const fs::path adas_file =
      dir_ / "filestore" / row(storage_of + std::to_string(adas.id)).value("storage_path", "");
  const int64_t hour_ago = ::time(nullptr) - 3600;
  exec("UPDATE nb_attachments SET created_at = " + std::to_string(hour_ago) +
       " WHERE id = " + std::to_string(adas.id));
  fs::last_write_time(adas_file, fs::last_write_time(adas_file) - std::chrono::hours(1));
  const std::vector<std::string> adas_places = {adas.address,
                                                "/download/" + std::to_string(adas.id)};
  std::vector<Validators> adas_before;
  for (const std::string& place : adas_places) {
    HttpResult seen = ada->get(place);
    ASSERT_EQ(seen.status, 200) << place;
    adas_before.push_back(validatorsOf(seen));
  }
  EXPECT_EQ(adas_before[0].modified, http::formatHTTPDate(hour_ago));

  const int64_t before_ben = ::time(nullptr);
  const Upload bens = upload(*ben, "same");
  ASSERT_NE(bens.address, adas.address);
  const fs::path bens_file =
      dir_ / "filestore" / row(storage_of + std::to_string(bens.id)).value("storage_path", "");
  ASSERT_NE(bens_file, adas_file);
  EXPECT_TRUE(fs::exists(bens_file));
  const std::vector<std::string> bens_places = {bens.address,
                                                "/download/" + std::to_string(bens.id)};
  const Validators bens_own = validatorsOf(ben->get(bens.address));
  for (const std::string& place : bens_places) {
    for (const auto& [method, headers] : std::vector<std::pair<std::string, HeaderList>>{
             {"GET", {}}, {"HEAD", {}}, {"GET", {{"Range", "bytes=0-9"}}}}) {
      HttpResult seen = ben->request(method, place, headers);
      EXPECT_TRUE(seen.status == 200 || seen.status == 206) << place << " " << seen.status;
      const Validators told = validatorsOf(seen);
      EXPECT_EQ(told, bens_own) << method << " " << place;
      auto when = http::parseHTTPDate(told.modified);
      ASSERT_TRUE(when) << told.modified;
      EXPECT_GE(*when, before_ben) << method << " " << place;
      for (const Validators& hers : adas_before) EXPECT_NE(told.tag, hers.tag) << place;
    }
    // His conditional requests hold under his own validators, not under Ada's.
    EXPECT_EQ(ben->request("GET", place, {{"If-None-Match", bens_own.tag}}).status, 304) << place;
    EXPECT_EQ(ben->request("GET", place, {{"If-Modified-Since", bens_own.modified}}).status, 304);
    EXPECT_EQ(ben->request("GET", place, {{"If-None-Match", adas_before[0].tag}}).status, 200);
    EXPECT_EQ(ben->request("GET", place,
                           {{"If-Modified-Since", adas_before[0].modified}}).status,
              200);
    EXPECT_EQ(
        ben->request("GET", place, {{"Range", "bytes=0-9"}, {"If-Range", bens_own.tag}}).status,
        206);
    EXPECT_EQ(ben->request("GET", place, {{"Range", "bytes=0-9"},
                                          {"If-Range", adas_before[0].tag}}).status,
              200);
  }
  for (size_t i = 0; i < adas_places.size(); ++i) {
    EXPECT_EQ(validatorsOf(ada->get(adas_places[i])), adas_before[i]) << adas_places[i];
  }

  ASSERT_TRUE(
      ben->api("/api/v1/attach/delete", {{"attach_key", bens.key}}).value("success", false));
  ASSERT_NO_FATAL_FAILURE(emptyAttachmentTrash());
  EXPECT_FALSE(fs::exists(bens_file));
  EXPECT_NE(ben->get(bens.address).status, 200);
  expectServed(*ada, adas, "same", "ada");
  EXPECT_EQ(validatorsOf(ada->get(adas.address)), adas_before[0]);
}

// A file stored for two members before each upload had a file of its own, named by its content
// alone: each member is served it under his own row's time and tag, deleting either row for
// good leaves it to the other, and deleting the last takes it.
TEST_F(SharedFilesJourney, AFileTwoMembersSharedFromBeforeServesEachAndOutlivesEitherPurge) {
  std::unique_ptr<Browser> ada = member("old_ada");
  std::unique_ptr<Browser> ben = member("old_ben");
  Upload adas = upload(*ada, "old");
  Upload bens = upload(*ben, "old");
  adas.address = bens.address = shareStoredFile(adas.id, {bens.id});
  const fs::path file = dir_ / "filestore" / ("attachments" + adas.address.substr(7));
  ASSERT_TRUE(fs::exists(file));
  const int64_t hour_ago = ::time(nullptr) - 3600;
  exec("UPDATE nb_attachments SET created_at = " + std::to_string(hour_ago) +
       " WHERE id = " + std::to_string(adas.id));
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(2));

  const Validators hers = validatorsOf(ada->get(adas.address));
  EXPECT_EQ(hers.modified, http::formatHTTPDate(hour_ago));
  const Validators his = validatorsOf(ben->get(bens.address));
  EXPECT_NE(his.tag, hers.tag);
  auto when = http::parseHTTPDate(his.modified);
  ASSERT_TRUE(when) << his.modified;
  EXPECT_GE(*when, AsInt64(Col(row("SELECT created_at FROM nb_attachments WHERE id = " +
                                   std::to_string(bens.id)),
                               "created_at")));
  EXPECT_EQ(validatorsOf(ben->get("/download/" + std::to_string(bens.id))), his);
  expectServed(*ada, adas, "old", "ada");
  expectServed(*ben, bens, "old", "ben");

  ASSERT_TRUE(
      ben->api("/api/v1/attach/delete", {{"attach_key", bens.key}}).value("success", false));
  ASSERT_NO_FATAL_FAILURE(emptyAttachmentTrash());
  EXPECT_TRUE(fs::exists(file));
  expectServed(*ada, adas, "old", "ada after Ben's purge");
  EXPECT_EQ(validatorsOf(ada->get(adas.address)), hers);

  ASSERT_TRUE(
      ada->api("/api/v1/attach/delete", {{"attach_key", adas.key}}).value("success", false));
  ASSERT_NO_FATAL_FAILURE(emptyAttachmentTrash());
  EXPECT_FALSE(fs::exists(file));
}

// A restore leaves in the trash a picture its owner deleted himself, though the post shows it.
TEST_F(SharedFilesJourney, ARestoreLeavesAFileItsOwnerDeletedInTheTrash) {
  ASSERT_NO_FATAL_FAILURE(signInMira());
  const Upload file = upload(*mira_, "own");
  const int64_t post = newPost(*mira_, "The slipway", "A picture: ![s](" + file.address + ")");
  const std::string id = std::to_string(post);
  ASSERT_TRUE(
      mira_->api("/api/v1/attach/delete", {{"attach_key", file.key}}).value("success", false));
  ASSERT_TRUE(
      mira_->api("/api/v1/post/batch", {{"op", "delete"}, {"ids", id}}).value("success", false));
  ASSERT_TRUE(
      mira_->api("/api/v1/post/batch", {{"op", "restore"}, {"ids", id}}).value("success", false));
  EXPECT_EQ(count("SELECT status FROM nb_attachments WHERE id = " + std::to_string(file.id)), 0);
  Browser guest(port_);
  EXPECT_NE(guest.get(file.address).status, 200);
}

// A member who shows another member's picture that went to the trash with its post, by its
// address or its id, leaves it there: his post is saved and names the picture as gone, and the
// picture stays closed to everyone but its owner.
TEST_F(SharedFilesJourney, AnotherMembersSaveLeavesAPictureInTheTrash) {
  std::unique_ptr<Browser> ada = member("trash_ada");
  std::unique_ptr<Browser> ben = member("trash_ben");
  const Upload file = upload(*ada, "ada-only");
  const std::string post = std::to_string(
      newPost(*ada, "The breakwater at noon", "A picture: ![b](" + file.address + ")"));
  ASSERT_TRUE(
      ada->api("/api/v1/post/batch", {{"op", "delete"}, {"ids", post}}).value("success", false));
  const std::string status =
      "SELECT status FROM nb_attachments WHERE id = " + std::to_string(file.id);
  ASSERT_EQ(count(status), 0);

  const std::string by_id = "/download/" + std::to_string(file.id) + "/ada-only.png";
  Value saved = publish(*ben, "Seen at the breakwater",
                        "Found it: ![b](" + file.address + ") [d](" + by_id + ")");
  ASSERT_TRUE(saved.value("success", false)) << saved.dump();
  EXPECT_EQ(saved["data"]["missing_files"], Value::array({file.address, by_id})) << saved.dump();
  EXPECT_EQ(count(status), 0);
  Browser guest(port_);
  EXPECT_EQ(guest.get(file.address).status, 404);
  EXPECT_EQ(ben->get(file.address).status, 404);
}

// A draft's picture past its grace period, used in a post that is being published while the
// console runs the collector: held between finding its picture and writing the use, the save
// keeps the picture; published after the collector took another, the save still stores the
// post and names the picture that is gone.
TEST_F(SharedFilesJourney, ASaveRacingTheCollectorKeepsItsPictureOrSaysItIsGone) {
  ASSERT_NO_FATAL_FAILURE(signInMira());
  const Upload kept = upload(*mira_, "draft-kept");
  const Upload lost = upload(*mira_, "draft-lost");
  exec("UPDATE nb_attachments SET created_at = created_at - 3 * 86400");
  auto run_collector = [this] {
    return parsed(op_->postForm("/api/v1/admin/attach", {{"op", "gc"}, {"_csrf", token_}}));
  };

  std::ofstream(hold_) << "hold\n";
  std::future<Value> saving = std::async(std::launch::async, [&] {
    return publish(*mira_, "Held between read and write", "The draft: ![k](" + kept.address + ")");
  });
  bool held = false;
  for (int i = 0; i < 400 && !held; ++i) {
    held = fs::exists(reached());
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(held);
  std::future<Value> collecting = std::async(std::launch::async, run_collector);
  // The collector comes to the row the save holds and waits for it.
  bool waiting = false;
  for (int i = 0; i < 400 && !waiting; ++i) {
    waiting = count(
                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> "
                  "CONNECTION_ID() AND INFO LIKE '%nb_attachments%FOR UPDATE%'") > 0;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  fs::remove(hold_);
  EXPECT_TRUE(waiting);
  Value saved = saving.get();
  Value collected = collecting.get();
  ASSERT_TRUE(saved.value("success", false)) << saved.dump();
  EXPECT_EQ(saved["data"]["missing_files"], Value::array()) << saved.dump();
  ASSERT_TRUE(collected.value("success", false)) << collected.dump();
  // The other draft picture, used by nothing, went.
  EXPECT_EQ(collected["data"].value("cleaned", -1), 1) << collected.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE id = " + std::to_string(lost.id)), 0);

  // Published after the collector took its picture: saved, with the picture named as gone.
  Value late =
      publish(*mira_, "Published after the collector", "The draft: ![l](" + lost.address + ")");
  ASSERT_TRUE(late.value("success", false)) << late.dump();
  EXPECT_EQ(late["data"]["missing_files"], Value::array({lost.address})) << late.dump();
  EXPECT_EQ(late["data"].value("missing_notice", ""),
            "Saved, but these files no longer exist; upload them again");
  // Every text the answer carries is in the language of the page that saves.
  Value chinese = mira_->api("/api/v1/post?lang=zh-cn", {{"title", "Published from a Chinese page"},
                                                         {"body", "Again: ![l](" + lost.address + ")"},
                                                         {"board_id", board_id_},
                                                         {"post_type", "text"}});
  ASSERT_TRUE(chinese.value("success", false)) << chinese.dump();
  EXPECT_EQ(chinese["data"].value("missing_notice", ""), "已保存，但以下文件已不存在，请重新上传");
  const int64_t late_id = late["data"].value("id", int64_t{0});
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM nb_posts WHERE status = 1 AND id = " + std::to_string(late_id)),
      1);

  EXPECT_EQ(danglingRefs(), 0);
  Browser guest(port_);
  expectServed(*mira_, kept, "draft-kept", "owner");
  expectServed(guest, kept, "draft-kept", "guest");
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id = " + std::to_string(kept.id)),
      1);
}

// Two members hold rows of one stored file and each shows it in a post. Whatever the first does
// with his post (trashes and restores it, or publishes the picture again while it is in the
// trash), his uses stay on his own row: after the operator empties the attachment trash and the
// other member deletes his upload (and the trash is emptied again), the picture still shows to
// its owner and to guests.
TEST_F(SharedFilesJourney, APictureOutlivesTheOtherHoldersDeletionAfterARestore) {
  Browser guest(port_);
  for (const bool publish_while_trashed : {false, true}) {
    SCOPED_TRACE(publish_while_trashed ? "published again while in the trash" : "restored");
    const std::string tag = publish_while_trashed ? "again" : "restore";
    std::unique_ptr<Browser> ada = member("ada_" + tag);
    std::unique_ptr<Browser> ben = member("ben_" + tag);
    const std::string name = "lighthouse-" + tag;
    const Upload file = upload(*ada, name);
    ASSERT_GT(file.id, 0);
    const int64_t bens = holdSameFile("ben_" + tag, file.id);
    ASSERT_GT(bens, 0);
    const std::string shows = "The lighthouse: ![l](" + file.address + ")";
    const int64_t ada_post = newPost(*ada, "The lighthouse " + tag, shows);
    const int64_t ben_post = newPost(*ben, "The lighthouse seen by Ben " + tag, shows);
    EXPECT_EQ(usesOf(file.id, "post", ada_post), 1);
    EXPECT_EQ(usesOf(bens, "post", ben_post), 1);

    const std::string id = std::to_string(ada_post);
    Value trashed = ada->api("/api/v1/post/batch", {{"op", "delete"}, {"ids", id}});
    ASSERT_TRUE(trashed.value("success", false)) << trashed.dump();
    ASSERT_EQ(statusOf(file.id), 0);
    if (publish_while_trashed) {
      const int64_t again = newPost(*ada, "The lighthouse once more " + tag, shows);
      EXPECT_EQ(statusOf(file.id), 1);
      EXPECT_EQ(usesOf(file.id, "post", again), 1);
      EXPECT_EQ(usesOf(bens, "post", again), 0);
    }
    Value restored = ada->api("/api/v1/post/batch", {{"op", "restore"}, {"ids", id}});
    ASSERT_TRUE(restored.value("success", false)) << restored.dump();
    EXPECT_EQ(statusOf(file.id), 1);
    EXPECT_EQ(usesOf(file.id, "post", ada_post), 1);
    EXPECT_EQ(usesOf(bens, "post", ada_post), 0);

    ASSERT_NO_FATAL_FAILURE(emptyAttachmentTrash());
    Value deleted = ben->api("/api/v1/attach/delete", {{"attach_key", "local_same_ben_" + tag +
                                                                          "_" +
                                                                          std::to_string(file.id)}});
    ASSERT_TRUE(deleted.value("success", false)) << deleted.dump();
    ASSERT_NO_FATAL_FAILURE(emptyAttachmentTrash());
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE id = " + std::to_string(bens)), 0);
    expectServed(*ada, file, name, "owner");
    expectServed(guest, file, name, "guest");
  }
}

// Members at once publishing, editing, trashing and restoring posts and commenting, all showing
// the same four pictures of one member's published post (a quarter of them also hold rows of
// those files of their own, as second uploads of the same bytes once were kept). No member is
// answered an error; afterwards every live post and comment records its uses on live rows, and
// the pictures serve to guests.
TEST_F(SharedFilesJourney, ABurstOfMembersShowingTheSamePicturesIsAnsweredWithoutErrors) {
  constexpr int kMembers = 240;
  ASSERT_NO_FATAL_FAILURE(signInMira());
  std::vector<Upload> pictures;
  std::vector<std::string> names;
  std::string all_four = "The harbour in four pictures:";
  for (int p = 0; p < 4; ++p) {
    names.push_back("burst-" + std::to_string(p));
    pictures.push_back(upload(*mira_, names.back()));
    ASSERT_GT(pictures.back().id, 0);
    all_four += " ![p](" + pictures.back().address + ")";
  }
  const int64_t harbour = newPost(*mira_, "The harbour in four pictures", all_four);
  std::vector<std::unique_ptr<Browser>> members = signedInMembers("crowd", kMembers);
  // On a loaded machine the last of the burst wait their turn for a while: slow, not an error.
  for (auto& who : members) who->setTimeout(std::chrono::seconds(60));
  for (int i = 0; i < kMembers; i += 4) {
    for (const Upload& picture : pictures) holdSameFile("crowd" + std::to_string(i), picture.id);
  }

  std::mutex failures_lock;
  std::vector<std::string> failures;
  // A member told busy (the machine running this may be loaded) tries again a moment later, as
  // the busy answer asks; a busy answer changed nothing, so the checks below still see any
  // write done twice.
  auto act = [&](Browser& who, const std::string& what, const std::string& path, Fields fields) {
    fields.emplace_back("_csrf", who.csrf());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    HttpResult res = who.postForm(path, fields);
    while (res.status == 503 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      res = who.postForm(path, fields);
    }
    Value answer = parsed(res);
    if (res.status != 200 || !answer.value("success", false)) {
      std::lock_guard<std::mutex> hold(failures_lock);
      failures.push_back(what + ": " + std::to_string(res.status) + " " + res.body);
    }
    return answer;
  };
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kMembers; ++i) {
    threads.emplace_back([&, i] {
      Browser& who = *members[i];
      const std::string n = std::to_string(i);
      const std::string two = "Two of them: ![a](" + pictures[i % 4].address + ") ![b](" +
                              pictures[(i + 1) % 4].address + ")";
      ++ready;
      while (ready.load() < kMembers) std::this_thread::yield();
      Value created = act(who, "publish " + n, "/api/v1/post",
                          {{"title", "Burst post " + n},
                           {"body", all_four},
                           {"board_id", board_id_},
                           {"post_type", "text"}});
      if (!created.is_object() || !created["data"].is_object()) return;  // recorded above
      const std::string id = std::to_string(created["data"].value("id", int64_t{0}));
      if (i % 5 == 0) {
        act(who, "comment " + n, "/api/v1/comment",
            {{"post_id", std::to_string(harbour)}, {"parent_id", "0"}, {"body", two}});
      }
      act(who, "edit " + n, "/api/v1/post/update",
          {{"id", id}, {"title", "Burst post " + n + " edited"}, {"body", two},
           {"post_type", "text"}});
      if (i % 3 == 0) act(who, "trash " + n, "/api/v1/post/batch", {{"op", "delete"}, {"ids", id}});
      if (i % 6 == 0) {
        act(who, "restore " + n, "/api/v1/post/batch", {{"op", "restore"}, {"ids", id}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  EXPECT_EQ(danglingRefs(), 0);
  // Every live post shows two pictures and records both uses, on live rows; trashed posts
  // record none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE title LIKE 'Burst post%' AND status = 1"),
            kMembers - kMembers / 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts p WHERE p.title LIKE 'Burst post%' AND "
                  "(SELECT COUNT(*) FROM nb_attachment_refs r JOIN nb_attachments a ON "
                  "a.id = r.attach_id AND a.status = 1 WHERE r.target_type = 'post' AND "
                  "r.target_id = p.id) <> CASE p.status WHEN 1 THEN 2 ELSE 0 END"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments c WHERE c.post_id = " +
                  std::to_string(harbour) +
                  " AND (SELECT COUNT(*) FROM nb_attachment_refs r JOIN nb_attachments a ON "
                  "a.id = r.attach_id AND a.status = 1 WHERE r.target_type = 'comment' AND "
                  "r.target_id = c.id) <> 2"),
            0);
  Browser guest(port_);
  for (size_t p = 0; p < pictures.size(); ++p) {
    expectServed(guest, pictures[p], names[p], "guest");
  }
}

// The console restores Ada's deleted upload to Cal: it is Cal's now, and Ada's next upload of
// the same bytes is a row of her own again (her uploads of them after that meet in it), served
// to her; Cal's row stays his.
TEST_F(SharedFilesJourney, AnUploadTheConsoleRestoredToAnotherMemberLeavesItsUploaderHerOwn) {
  std::unique_ptr<Browser> ada = member("moved_ada");
  std::unique_ptr<Browser> cal = member("moved_cal");
  const Upload first = upload(*ada, "moved");
  ASSERT_GT(first.id, 0);
  const std::string id = std::to_string(first.id);
  ASSERT_TRUE(consoleCall("attach", {{"op", "delete"}, {"id", id}}));
  ASSERT_TRUE(consoleCall("attach", {{"op", "restore"}, {"id", id}, {"username", "moved_cal"}}));
  const std::string owner_of = "SELECT user_id FROM nb_attachments WHERE id = ";
  const int64_t cal_id = count("SELECT id FROM nb_users WHERE username = 'moved_cal'");
  ASSERT_EQ(count(owner_of + id), cal_id);

  const Upload again = upload(*ada, "moved");
  ASSERT_GT(again.id, 0);
  EXPECT_NE(again.id, first.id);
  EXPECT_EQ(count(owner_of + std::to_string(again.id)),
            count("SELECT id FROM nb_users WHERE username = 'moved_ada'"));
  EXPECT_EQ(upload(*ada, "moved").id, again.id);
  expectServed(*ada, again, "moved", "ada");
  EXPECT_EQ(count(owner_of + id), cal_id);
  expectServed(*cal, first, "moved", "cal");
}

}  // namespace
}  // namespace nb::journey
