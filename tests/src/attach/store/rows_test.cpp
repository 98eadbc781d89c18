// Attachment rows against the throwaway database: storing uploads, the view rule, trash and
// purge; and the pure row helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "core/db/file_access_changes.h"
#include "core/db/settings.h"
#include "core/db/transaction.h"
#include "core/web/clock.h"
#include "platform/mysql/connection.h"
#include "store_fixture.h"
#include "tests/support/forum_fixture.h"

namespace nb::attach_test {
namespace {

namespace fs = std::filesystem;

TEST(AttachRowHelpers, DownloadAddresses) {
  EXPECT_EQ(AttachDownloadURL(12, "..\\reports\\Q1 plan.pdf"), "/download/12/Q1%20plan.pdf");
  EXPECT_EQ(AttachDownloadURL(12, "..."), "/download/12");
  EXPECT_EQ(AttachDownloadURL(0, "a.pdf"), "");
  EXPECT_EQ(parseDownloadID("/download/12/a.pdf?x=1"), 12);
  EXPECT_EQ(parseDownloadID("/DOWNLOAD/12/A.PDF"), 12);
  EXPECT_EQ(parseDownloadID("/download/abc"), 0);
  EXPECT_EQ(parseDownloadID("/download/"), 0);
  EXPECT_EQ(parseDownloadID("/download/12a"), 0);
  Row media = {{"ext", "MP4"}, {"mime", "application/octet-stream"}};
  EXPECT_TRUE(isAttachMediaRow(media));
  EXPECT_EQ(attachKind("MP4", "application/octet-stream"), "media");
}

TEST(AttachRowHelpers, TagAttributes) {
  EXPECT_EQ(setHTMLTagAttr("<img src='/a.png' alt=\"x\">", "src", "/b\".png"),
            "<img src=\"/b&#34;.png\" alt=\"x\">");
  EXPECT_EQ(setHTMLTagAttr("<img src=\"/a.png\"/>", "title", "T"),
            "<img src=\"/a.png\" title=\"T\" />");
  EXPECT_EQ(htmlAttrValue("<img ALT='a &amp; b' src=x>", "alt"), "a & b");
  EXPECT_EQ(htmlAttrValue("<img src=x>", "alt"), "");
  EXPECT_EQ(appendHTMLClass("<img class=\"a nb-img-lazy\">", "nb-img-lazy"),
            "<img class=\"a nb-img-lazy\">");
  EXPECT_EQ(appendHTMLClass("<img class=\"nb-img-lazyx\">", "nb-img-lazy"),
            "<img class=\"nb-img-lazyx nb-img-lazy\">");
}

class AttachRowsTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    dir_ = fs::temp_directory_path() / ("nb-rows-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto cfg = std::make_shared<Config>();
    cfg->Upload.SavePath = dir_.string();
    config::Set(cfg);
    attachdrv::InitBuiltin();
  }
  void TearDown() override {
    ForumFixture::TearDown();
    config::Set(std::make_shared<Config>());
    fs::remove_all(dir_);
  }
  attachdrv::AttachResult stored(const std::string& name = "a.png") {
    attachdrv::StringReader reader(kPNG);
    attachdrv::CallContext ctx;
    auto r = attachdrv::LocalDriver().UploadLocal(ctx, 0, name, reader, 64);
    EXPECT_TRUE(r.ok());
    return *r;
  }
  Row rowOf(int64_t id) {
    auto row = DB()->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ?", {id});
    return row && row->has_value() ? **row : Row();
  }

  FakeSettings settings_;
  fs::path dir_;
};

TEST_F(AttachRowsTest, SameBytesReuseOnlyTheOwnersRow) {
  const auto result = stored();
  auto first = persistAttach(7, result);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*persistAttach(7, result), *first);  // same member, same content: same row

  // The owner trashes it; another member uploads the same bytes.
  ASSERT_TRUE(softDeleteAttachFromPost(rowOf(*first), 0));
  auto other = persistAttach(8, result);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
  EXPECT_EQ(AsInt64(rowOf(*first)["status"]), 0);  // the trashed row stays the owner's, in trash
  EXPECT_EQ(AsInt64(rowOf(*first)["user_id"]), 7);
  EXPECT_EQ(AsInt64(rowOf(*other)["user_id"]), 8);
  EXPECT_EQ(AsString(rowOf(*other)["storage_path"]), result.StoragePath);
  EXPECT_EQ(*persistAttach(8, result), *other);

  // The owner uploads again: his own trashed row comes back.
  EXPECT_EQ(*persistAttach(7, result), *first);
  EXPECT_EQ(AsInt64(rowOf(*first)["status"]), 1);

  // Purging one row keeps the file the other still names; purging the last removes it.
  const fs::path file = dir_ / result.StoragePath;
  ASSERT_TRUE(softDeleteAttachFromPost(rowOf(*first), 0));
  EXPECT_TRUE(*purgeAttachRecord(rowOf(*first), PurgeIf::kStillTrashed));
  EXPECT_TRUE(rowOf(*first).is_null() || rowOf(*first).empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(*purgeAttachRecord(rowOf(*other), PurgeIf::kStillUnused));
  EXPECT_FALSE(fs::exists(file));
}

// Each row's key is its own: of the driver's form, whether or not another member's row names
// the same file, and it holds nothing of that row's key. The stored file
// stays shared by its path; a row kept from before under a key with "-u<id>" is still its
// owner's row of that file.
TEST_F(AttachRowsTest, EveryRowHasAKeyOfItsOwn) {
  const std::regex local_key("local_[0-9a-f]{16}");
  const auto shared = stored("a.png");
  const int64_t adas = *persistAttach(7, shared);
  const int64_t bens = *persistAttach(8, shared);
  attachdrv::AttachResult fresh = shared;
  fresh.StoragePath = "attachments/2026/01/01/fresh.png";
  fresh.PublicURL = fresh.ThumbURL = "/attach/2026/01/01/fresh.png";
  fresh.SHA256 = std::string(64, 'f');
  fresh.AttachKey = "local_" + std::string(16, 'f');
  const int64_t bens_fresh = *persistAttach(8, fresh);
  const std::string ada_key = AsString(rowOf(adas)["attach_key"]);
  for (int64_t id : {adas, bens, bens_fresh}) {
    const Row row = rowOf(id);
    const std::string key = AsString(row["attach_key"]);
    EXPECT_TRUE(std::regex_match(key, local_key)) << key;
    if (id != adas) {
      EXPECT_EQ(key.find(ada_key.substr(6)), std::string::npos) << key;
    }
    const Value payload = attachPayload(id, [&] {
      attachdrv::AttachResult r = id == bens_fresh ? fresh : shared;
      r.AttachKey = key;
      return r;
    }());
    if (id != adas) {
      EXPECT_EQ(payload.dump().find(ada_key), std::string::npos) << payload.dump();
    }
  }
  EXPECT_NE(AsString(rowOf(bens)["attach_key"]), shared.AttachKey);
  EXPECT_EQ(AsString(rowOf(bens)["storage_path"]), shared.StoragePath);

  // A second uploader's row kept from before: his re-upload finds it, under its key.
  exec("UPDATE nb_attachments SET attach_key = CONCAT('" + shared.AttachKey + "', '-u8'), "
       "status = 0 WHERE id = " + std::to_string(bens));
  EXPECT_EQ(*persistAttach(8, shared), bens);
  EXPECT_EQ(AsString(rowOf(bens)["attach_key"]), shared.AttachKey + "-u8");
  EXPECT_EQ(AsInt64(rowOf(bens)["status"]), 1);

  // Image-host objects the service gives twice: each row its own key and stable address.
  attachdrv::AttachResult object;
  object.Driver = "quarnel";
  object.AttachKey = "quarnel_42";
  object.RemoteFileID = "42";
  object.StoragePath = "objects/42.png";
  object.Filename = "harbour.png";
  attachdrv::ApplyQuarnelStableToResult(object);
  const int64_t first = *persistAttach(7, object);
  const int64_t second = *persistAttach(8, object);
  ASSERT_NE(first, second);
  const std::regex host_key("quarnel_[0-9a-f]{16}");
  for (int64_t id : {first, second}) {
    const std::string key = AsString(rowOf(id)["attach_key"]);
    EXPECT_TRUE(std::regex_match(key, host_key)) << key;
    EXPECT_EQ(AsString(rowOf(id)["public_url"]), "/attach/qn/" + key);
  }
  EXPECT_EQ(AsString(rowOf(second)["public_url"]).find(AsString(rowOf(first)["attach_key"])),
            std::string::npos);
  EXPECT_EQ(*persistAttach(8, object), second);
}

TEST_F(AttachRowsTest, ConcurrentUploadsOfTheSameBytesShareOneRow) {
  const auto result = stored();
  std::vector<std::thread> threads;
  std::vector<Result<int64_t>> ids(8, Error("not run"));
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { ids[i] = persistAttach(7, result); });
  }
  for (auto& t : threads) t.join();
  for (const auto& id : ids) {
    ASSERT_TRUE(id.ok()) << id.error().message();
    EXPECT_EQ(*id, *ids[0]);
  }
}

TEST_F(AttachRowsTest, ViewRule) {
  const int64_t id = *persistAttach(7, stored());
  exec(
      "INSERT INTO nb_boards (id, category_id, slug, name, status) VALUES (20, 1, 'hidden', 'H', "
      "0), "
      "(21, 1, 'open', 'O', 1)");
  // 100 live in a hidden board, 101 in the trash, 102 scheduled, 103 live; comments on them.
  // Member 8 links the upload from a live post (104) and live comments of his and of 7's post.
  exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status) VALUES "
       "(100, 7, 20, 't', '', 1), (101, 7, 21, 't', '', 0), (102, 7, 21, 't', '', 2), "
       "(103, 7, 21, 't', '', 1), (104, 8, 21, 't', '', 1)");
  exec("INSERT INTO nb_comments (id, post_id, user_id, body, status) VALUES (500, 101, 7, '', 1), "
       "(501, 103, 7, '', 0), (502, 103, 7, '', 1), (503, 104, 8, '', 1), (504, 103, 8, '', 1), "
       "(505, 104, 7, '', 1)");
  auto sessionOf = [&](const char* kind, int64_t user) {
    http::Response issued;
    auto session = app_->Sess.Issue(issued, nullptr, kind, user, "m", false);
    EXPECT_TRUE(session);
    http::Request req;
    req.headers.add("Cookie", std::string(kind == std::string("admin") ? "nb_admin_sid=" : "nb_user_sid=") +
                                  (session ? session->ID : ""));
    return req;
  };
  http::Request guest;
  const http::Request owner = sessionOf("user", 7), other = sessionOf("user", 8);
  const Row row = rowOf(id);
  EXPECT_TRUE(canViewLocalAttach(*app_, guest, nullptr));
  auto seenBy = [&](const http::Request& req) { return canViewLocalAttach(*app_, req, &row); };
  auto refer = [&](const char* type, int target, int64_t attach) {
    exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
         std::to_string(attach) + ", '" + type + "', " + std::to_string(target) + ")");
    noteFileAccessChanged();
  };
  auto forgetUses = [&] {
    exec("DELETE FROM nb_attachment_refs");
    noteFileAccessChanged();
  };
  // Not yet used, used only where others cannot read it, or linked only by another member:
  // the uploader alone sees it.
  struct Step { const char* type; int target; bool open; };
  for (const Step& step : {Step{"", 0, false}, Step{"post", 100, false}, Step{"post", 101, false},
                           Step{"post", 102, false}, Step{"comment", 500, false},
                           Step{"comment", 501, false}, Step{"post", 104, false},
                           Step{"comment", 503, false}, Step{"comment", 504, false},
                           Step{"comment", 502, true}}) {
    if (*step.type) refer(step.type, step.target, id);
    EXPECT_EQ(seenBy(guest), step.open) << step.type << " " << step.target;
    EXPECT_EQ(seenBy(other), step.open) << step.type << " " << step.target;
    EXPECT_TRUE(seenBy(owner));
  }
  // The uploader's own live post, or his comment under another member's post, opens it.
  for (const Step& step : {Step{"post", 103, true}, Step{"comment", 505, true}}) {
    forgetUses();
    refer(step.type, step.target, id);
    EXPECT_TRUE(seenBy(guest)) << step.type << " " << step.target;
  }
  forgetUses();
  EXPECT_FALSE(seenBy(other));
  EXPECT_TRUE(seenBy(sessionOf("admin", 1)));

  // Member 8 uploads the same bytes: a row of his own names the file, and he may fetch it under
  // either row. His live post opens it to everyone, under both rows, whichever row it names.
  const int64_t his = *persistAttach(8, stored());
  ASSERT_NE(his, id);
  const Row his_row = rowOf(his);
  EXPECT_TRUE(seenBy(other));
  EXPECT_TRUE(canViewLocalAttach(*app_, owner, &his_row));
  EXPECT_FALSE(seenBy(guest));
  EXPECT_FALSE(canViewLocalAttach(*app_, guest, &his_row));
  for (int64_t named : {his, id}) {
    forgetUses();
    refer("post", 104, named);
    EXPECT_TRUE(seenBy(guest)) << named;
    EXPECT_TRUE(canViewLocalAttach(*app_, guest, &his_row)) << named;
  }
  // Once his row is in the trash his uses open nothing, and the file is the first uploader's.
  ASSERT_TRUE(softDeleteAttachFromPost(his_row, 0));
  EXPECT_FALSE(seenBy(guest));
  EXPECT_FALSE(seenBy(other));
}

// A row by its id (its download, a card naming it) opens to everyone only by its own uploader's
// uses, or by a public place that holds its download address, or its file's shared address
// while no other member's row names the file; another member's uses of the same bytes never
// open it.
TEST_F(AttachRowsTest, ARowByItsIDOpensOnlyByItsOwnUses) {
  const int64_t hers = *persistAttach(7, stored());
  const int64_t his = *persistAttach(8, stored());
  ASSERT_NE(hers, his);
  exec("INSERT INTO nb_boards (id, category_id, slug, name, status) VALUES (21, 1, 'open', 'O', 1)");
  exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status) VALUES "
       "(103, 7, 21, 't', '', 1), (104, 8, 21, 't', '', 1)");
  const Rows rows = {rowOf(hers), rowOf(his)};
  const std::string address = AsString(Col(rows[0], "public_url"));
  using Ids = std::unordered_set<int64_t>;
  const AttachViewer guest{}, her{7, false}, him{8, false}, admin{0, true};
  struct Case {
    std::string uses;  // statements that set up the uses
    Ids guest, her, him;
  };
  const std::string refer = "INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
                            "VALUES ";
  const std::string announce = "INSERT INTO nb_announcements (title, body) VALUES ('a', ";
  const Case cases[] = {
      {"", {}, {hers}, {his}},
      {refer + "(" + std::to_string(his) + ", 'post', 104)", {his}, {hers, his}, {his}},
      {refer + "(" + std::to_string(hers) + ", 'post', 104)", {}, {hers}, {his}},
      {refer + "(" + std::to_string(hers) + ", 'post', 103)", {hers}, {hers}, {hers, his}},
      {announce + "'![x](" + address + ")')", {}, {hers}, {his}},
      {announce + "'[f](/download/" + std::to_string(hers) + "/a.png)')", {hers}, {hers},
       {hers, his}},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM nb_attachment_refs");
    exec("DELETE FROM nb_announcements");
    if (!c.uses.empty()) exec(c.uses);
    noteFileAccessChanged();
    EXPECT_EQ(attachRowIDsVisibleTo(guest, rows), c.guest) << c.uses;
    EXPECT_EQ(attachRowIDsVisibleTo(her, rows), c.her) << c.uses;
    EXPECT_EQ(attachRowIDsVisibleTo(him, rows), c.him) << c.uses;
    EXPECT_EQ(attachRowIDsVisibleTo(admin, rows), (Ids{hers, his})) << c.uses;
  }
  // Her row alone names the file: a public place holding its address opens it.
  exec("DELETE FROM nb_announcements");
  exec(announce + "'![x](" + address + ")')");
  ASSERT_TRUE(softDeleteAttachFromPost(rows[1], 0));
  noteFileAccessChanged();
  EXPECT_EQ(attachRowIDsVisibleTo(guest, {rows[0]}), (Ids{hers}));
}

// What is kept of a file's access never outlives a change: not one committed after a reader read
// it inside the writing transaction, nor one made while a reader was reading.
TEST_F(AttachRowsTest, KeptAccessIsForgottenAfterTheChangeCommits) {
  const int64_t id = *persistAttach(7, stored());
  exec("INSERT INTO nb_boards (id, category_id, slug, name, status) VALUES (21, 1, 'open', 'O', 1)");
  exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status) VALUES "
       "(103, 7, 21, 't', '', 1), (104, 7, 21, 't', '', 1)");
  const Row row = rowOf(id);
  EXPECT_FALSE(attachOpenToEveryone(row));

  bool seen_before_commit = true;
  Error failed = DB()->WithTx([&](Tx& tx) -> Error {
    auto done = tx.InsertPrepared(
        "INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (?, 'post', 103)",
        {id});
    if (!done) return done.error();
    noteFileAccessChanged();
    std::thread reader([&] { seen_before_commit = attachOpenToEveryone(row); });
    reader.join();
    return Error();
  });
  ASSERT_FALSE(failed) << failed.message();
  EXPECT_FALSE(seen_before_commit);
  EXPECT_TRUE(attachOpenToEveryone(row));

  // A use arrives while a reader is between its reads: what it read is not kept.
  exec("DELETE FROM nb_attachment_refs");
  noteFileAccessChanged();
  bool added = false;
  {
    StatementObserverScope watch([&](const std::string& sql, const Args&) {
      if (added || sql.find("nb_announcements") == std::string::npos) return;
      added = true;
      exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
           std::to_string(id) + ", 'post', 104)");
      noteFileAccessChanged();
    });
    EXPECT_FALSE(attachOpenToEveryone(row));
  }
  ASSERT_TRUE(added);
  EXPECT_TRUE(attachOpenToEveryone(row));
}


// After a change, one request reads a file's access again for everyone who wants it meanwhile
// (held up here by a table lock); a request that comes after a further change does not take
// that read, which may have begun before it, and reads for itself.
TEST_F(AttachRowsTest, AfterAChangeOneRequestReadsAFilesAccessForAll) {
  using namespace std::chrono_literals;
  const int64_t id = *persistAttach(7, stored());
  exec("INSERT INTO nb_boards (id, category_id, slug, name, status) VALUES (21, 1, 'open', 'O', 1)");
  exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status) VALUES "
       "(103, 7, 21, 't', '', 1)");
  exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
       std::to_string(id) + ", 'post', 103)");
  const Row row = rowOf(id);
  noteFileAccessChanged();
  const auto readers = [this] {
    auto n = db_.Query(
        "SELECT COUNT(*) AS n FROM information_schema.processlist WHERE state LIKE "
        "'Waiting for table%' AND info LIKE '%FROM nb_attachments%'");
    return n && !n->empty() ? AsInt64((*n)[0]["n"]) : -1;
  };
  const auto readersReach = [&](int64_t n) {
    for (int i = 0; i < 250 && readers() < n; ++i) std::this_thread::sleep_for(20ms);
    return readers();
  };
  const auto view = [&row] { return std::async(std::launch::async, [&row] {
                               return attachOpenToEveryone(row);
                             }); };

  std::unique_ptr<mysql::Connection> locker = db_.OwnSession();
  ASSERT_TRUE(locker);
  ASSERT_FALSE(locker->exec("LOCK TABLES nb_attachments WRITE"));
  std::vector<std::future<bool>> views;
  views.push_back(view());
  ASSERT_EQ(readersReach(1), 1);
  for (int i = 0; i < 16; ++i) views.push_back(view());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(readers(), 1) << "the views after the first waited for its read";

  noteFileAccessChanged();
  views.push_back(view());
  EXPECT_EQ(readersReach(2), 2) << "a view after a further change reads for itself";
  ASSERT_FALSE(locker->exec("UNLOCK TABLES"));
  for (auto& answer : views) EXPECT_TRUE(answer.get());
}

// The rule runs on every download and every list cover: it reaches an upload's uses by key and
// each use's comment, post and board by primary key, however many of them the site holds.
TEST_F(AttachRowsTest, ViewRuleReadsUsesThroughIndexes) {
  const int64_t id = *persistAttach(7, stored());
  const std::string attach = std::to_string(id);
  exec("INSERT INTO nb_boards (id, category_id, slug, name, status) VALUES (21, 1, 'open', 'O', 1)");
  exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status) "
       "SELECT seq, 8, 21, 't', '', 1 FROM seq_10001_to_14000");
  exec("INSERT INTO nb_comments (id, post_id, user_id, body, status) "
       "SELECT seq, 10001 + seq % 4000, 8, '', 1 FROM seq_20001_to_32000");
  // Member 8 links the upload forty times; other uploads have uses of their own.
  exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
       "SELECT " + attach + ", IF(seq % 2, 'post', 'comment'), IF(seq % 2, 10000, 20000) + seq "
       "FROM seq_1_to_40");
  exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
       "SELECT " + attach + " + 1 + seq % 3000, 'comment', 20001 + seq FROM seq_1_to_9000");
  exec("ANALYZE TABLE nb_posts, nb_comments, nb_attachment_refs, nb_boards");

  // Another member's row of the same bytes: the file's rows are found by its path.
  exec("INSERT INTO nb_attachments (user_id, attach_key, storage_path, public_url, status) "
       "SELECT 9, 'other', storage_path, public_url, 1 FROM nb_attachments WHERE id = " + attach);
  exec("INSERT INTO nb_attachments (user_id, attach_key, storage_path, public_url, status) "
       "SELECT 9, CONCAT('k', seq), CONCAT('attachments/x/', seq), CONCAT('/attach/x/', seq), 1 "
       "FROM seq_1_to_3000");
  exec("ANALYZE TABLE nb_attachments");
  noteFileAccessChanged();

  const Row row = rowOf(id);
  std::vector<std::pair<std::string, Args>> reads;
  {
    StatementObserverScope watch([&](const std::string& sql, const Args& args) {
      if (sql.find("FROM nb_attachment") != std::string::npos) reads.emplace_back(sql, args);
    });
    EXPECT_FALSE(attachOpenToEveryone(row));
  }
  ASSERT_EQ(reads.size(), 2u);  // the file's rows, then their uses
  for (const auto& [sql, args] : reads) {
    auto plan = DB()->GetAllPrepared("EXPLAIN " + sql, args);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    for (const Row& step : *plan) {
      const std::string type = AsString(Col(step, "type"));
      EXPECT_TRUE(type == "ref" || type == "eq_ref" || type == "const" || type == "range" ||
                  type == "index_merge")
          << AsString(Col(step, "table")) << " " << type << " rows="
          << AsString(Col(step, "rows")) << " key=" << AsString(Col(step, "key"));
      EXPECT_LE(AsInt64(Col(step, "rows")), 50) << sql;
    }
  }
  // Kept: the next request reads nothing of it.
  reads.clear();
  {
    StatementObserverScope watch([&](const std::string& sql, const Args& args) {
      reads.emplace_back(sql, args);
    });
    EXPECT_FALSE(attachOpenToEveryone(row));
  }
  EXPECT_EQ(reads.size(), 0u);
}

// A row step that fails is the answer, and what it would have changed stays as it was.
using AttachRowsWriteFaults = AttachRowsTest;
TEST_F(AttachRowsWriteFaults, AReuploadWhoseRowCannotBeRefreshedIsAnError) {
  const auto result = stored();
  auto first = persistAttach(7, result);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(softDeleteAttachFromPost(rowOf(*first), 0));
  {
    StatementFaultScope fault("UPDATE nb_attachments SET status = 1");
    EXPECT_FALSE(persistAttach(7, result).ok());  // not an answer naming a trashed row
    EXPECT_EQ(fault.matched(), 1);
  }
  EXPECT_EQ(AsInt64(rowOf(*first)["status"]), 0);
  EXPECT_EQ(*persistAttach(7, result), *first);
  EXPECT_EQ(AsInt64(rowOf(*first)["status"]), 1);
}

TEST_F(AttachRowsWriteFaults, AFailedPurgeKeepsTheRowItsReferencesAndTheFile) {
  const auto result = stored();
  const int64_t id = *persistAttach(7, result);
  exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
       std::to_string(id) + ", 'post', 3)");
  const fs::path file = dir_ / result.StoragePath;
  ASSERT_TRUE(softDeleteAttachFromPost(rowOf(id), 0));
  {
    StatementFaultScope fault("DELETE FROM nb_attachment_refs");
    EXPECT_FALSE(purgeAttachRecord(rowOf(id), PurgeIf::kStillTrashed).ok());
  }
  EXPECT_FALSE(rowOf(id).empty());
  EXPECT_TRUE(fs::exists(file));
  auto refs = db_.Query("SELECT COUNT(*) AS n FROM nb_attachment_refs");
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(AsInt64(Col(refs->front(), "n")), 1);

  EXPECT_TRUE(*purgeAttachRecord(rowOf(id), PurgeIf::kStillTrashed));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace nb::attach_test
