// Pictures through the real executable while the content that shows them moves: a picture two
// posts share comes back with whichever of them is restored, however the trash went, and an
// emptying of the attachment trash right after leaves it alone; a save that races the orphan
// collector either keeps its picture or tells the author it is gone, and no use names a row
// that no longer exists.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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

}  // namespace
}  // namespace nb::journey
