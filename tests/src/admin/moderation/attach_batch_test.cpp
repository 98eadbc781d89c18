// The console's batch actions on attachments, through the real executable: moving to the
// trash and restoring to a member row by row with a log line each, the refusals in the order
// the endpoint checks them, the purge queue, and a status change that cannot outlive its
// failed log line.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The English text of a language key, read from the packs on disk.
std::string enText(const std::string& key) {
  // The keys are spread over several files, so each one is tried until the key turns up. The
  // directory order is unspecified, so a key present in two files could give either text.
  for (const auto& file : fs::directory_iterator(fs::path(NB_SOURCE_DIR) / "language/en")) {
    if (file.path().extension() != ".json") continue;
    std::ifstream in(file.path());
    // With exceptions turned off, a file that does not parse gives a discarded value, which is not
    // an object and is therefore passed over.
    Value pack = Value::parse(in, nullptr, false);
    if (pack.is_object() && pack.contains(key)) return pack[key].get<std::string>();
  }
  // Marks the test as failed but lets it go on; returning the key makes the later mismatch easy to
  // trace.
  ADD_FAILURE() << "no English text for " << key;
  return key;
}

// Each test starts its own site and works through one console session. Attachments are inserted
// with SQL and belong to owner_; heir_ is an active member who can receive them, and retired_ is a
// disabled one who cannot. The tests compare the endpoint's answer with state() and logs(), which
// turn rows into short strings so that a whole row or log can be checked at once.
class AttachBatchTest : public RunningSite {
 protected:
  // A fatal failure inside a helper only returns from that helper, so each call is wrapped to stop
  // the setup here. The site must be running before the browser is built on its port, and the
  // token exists only once the console is open.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    ASSERT_NO_FATAL_FAILURE(start());
    op_ = std::make_unique<Browser>(port_);
    token_ = openConsole(*op_);
    ASSERT_FALSE(token_.empty());
    admin_id_ = count("SELECT id FROM nb_admins WHERE username = 'admin'");
    owner_ = addMember("owner_o", 1);
    heir_ = addMember("heir_h", 1);
    retired_ = addMember("retired_r", 0);
  }

  // The name doubles as email prefix, display name and slug, so it must be new for each call; the
  // id is then looked up by it. Status 1 is an active member, 0 a disabled one.
  int64_t addMember(const std::string& name, int status) {
    exec(fmt::format(
        "INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
        "created_at) VALUES ('{0}', '{0}@example.com', 'x', '{0}', '{0}', {1}, 1)",
        name, status));
    return count("SELECT id FROM nb_users WHERE username = '" + name + "'");
  }
  // Status 0 puts the row in the trash and also gives it a deletion time, 500 seconds after its
  // creation. The two must agree, because state() reports both.
  int64_t addAttachment(const std::string& key, int status) {
    exec(fmt::format(
        "INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, "
        "public_url, thumb_url, mime, ext, bytes, status, deleted_at, created_at, updated_at) "
        "VALUES ({0}, 'local', '{1}', '{1}.png', '', '/attach/{1}.png', '', 'image/png', 'png', "
        "2048, {2}, {3}, 1700000000, 1700000000)",
        owner_, key, status, status == 0 ? 1700000500 : 0));
    return count("SELECT id FROM nb_attachments WHERE attach_key = '" + key + "'");
  }
  // Takes the fields by copy so that the token can be added without touching the caller's table.
  // The language is fixed to English because the expected messages are English texts.
  Value batch(Fields fields) {
    fields.emplace_back("_csrf", token_);
    return parsed(op_->postForm("/api/v1/admin/attach/batch?lang=en", fields));
  }
  // Gives status, owner, whether a deletion time is set, and trash_post_id. A trashed row of
  // member 5 reads "0/5/1/0", an active one "1/5/0/0", and a deleted row "gone".
  std::string state(int64_t id) {
    Value r = row("SELECT status, user_id, deleted_at > 0 AS dated, trash_post_id "
                  "FROM nb_attachments WHERE id = " + std::to_string(id));
    if (r.empty()) return "gone";
    return fmt::format("{}/{}/{}/{}", AsInt64(r["status"]), AsInt64(r["user_id"]),
                       AsInt64(r["dated"]), AsInt64(r["trash_post_id"]));
  }
  // Joins the lines in the order they were written, so a comparison checks order and number as
  // well as content. Without any line the result is an empty string.
  std::string logs(const std::string& action) {
    std::string out;
    for (const Value& r : rows("SELECT admin_id, target_type, target_id, note FROM nb_mod_logs "
                               "WHERE action = '" + action + "' ORDER BY id")) {
      out += fmt::format("{}:{}:{}:{};", AsInt64(r["admin_id"]), AsString(r["target_type"]),
                         AsInt64(r["target_id"]), AsString(r["note"]));
    }
    return out;
  }
  // Builds one expected entry of the results list: no reason means the row was changed, while any
  // reason, "failed" included, goes with "skipped".
  static Value item(int64_t id, const std::string& reason = "") {
    if (reason.empty()) return {{"id", id}, {"result", "changed"}};
    return {{"id", id}, {"result", "skipped"}, {"reason", reason}};
  }

  std::unique_ptr<Browser> op_;
  std::string token_;
  // Zero until SetUp fills them in from the database.
  int64_t admin_id_ = 0, owner_ = 0, heir_ = 0, retired_ = 0;
};

TEST_F(AttachBatchTest, TrashAndRestoreMoveEachRowOnceWithItsLogLine) {
  const int64_t a = addAttachment("aaaa1111", 1);
  const int64_t b = addAttachment("bbbb2222", 1);
  const int64_t c = addAttachment("cccc3333", 0);

  // The list holds a twice, has blanks around b and names an id that does not exist. Blanks are
  // dropped and the repeat is ignored, so five entries give four results, in order of first
  // appearance.
  Value trashed = batch({{"op", "delete"}, {"ids", fmt::format("{},{}, {} ,{},{}", a, c, b, a, 999999)}});
  ASSERT_TRUE(trashed.value("success", false)) << trashed.dump();
  EXPECT_EQ(trashed.value("message", ""), "2 moved to the trash.");
  // Only a and b changed; c was already in the trash and 999999 has no row.
  EXPECT_EQ(trashed["data"]["count"], 2);
  EXPECT_EQ(trashed["data"]["results"],
            (Value{item(a), item(c, "not_active"), item(b), item(999999, "not_found")}));
  const std::string in_trash = fmt::format("0/{}/1/0", owner_);
  EXPECT_EQ(state(a), in_trash);
  EXPECT_EQ(state(b), in_trash);
  // Skipped rows leave no line, and the two that moved are logged in the order of the request.
  EXPECT_EQ(logs("attach_trash"), fmt::format("{0}:attach:{1}:batch;{0}:attach:{2}:batch;",
                                              admin_id_, a, b));

  // Restored to another member by name: ownership moves; rows not in the trash are passed over.
  Value restored = batch({{"op", "restore"}, {"ids", fmt::format("{},{}", c, a)},
                          {"username", " heir_h "}});
  ASSERT_TRUE(restored.value("success", false)) << restored.dump();
  EXPECT_EQ(restored.value("message", ""), "2 restored to @heir_h.");
  EXPECT_EQ(state(a), fmt::format("1/{}/0/0", heir_));
  EXPECT_EQ(state(c), fmt::format("1/{}/0/0", heir_));
  // b was not in the request, so it stays in the trash.
  EXPECT_EQ(state(b), in_trash);
  // The note also names the receiving member, and c comes before a because the request listed it
  // first.
  EXPECT_EQ(logs("attach_restore"), fmt::format("{0}:attach:{1}:batch:heir_h;{0}:attach:{2}:batch:heir_h;",
                                                admin_id_, c, a));

  // By member id through `user_id`, to the member who already owns it; a second pass counts 0.
  Value back = batch({{"op", "restore"}, {"id", std::to_string(b)},
                      {"user_id", std::to_string(owner_)}});
  EXPECT_EQ(back.value("message", ""), "1 restored to @owner_o.") << back.dump();
  EXPECT_EQ(state(b), fmt::format("1/{}/0/0", owner_));
  Value again = batch({{"op", "restore"}, {"ids", std::to_string(b)}, {"username", "owner_o"}});
  EXPECT_TRUE(again.value("success", false));
  EXPECT_EQ(again["data"]["results"], (Value{item(b, "not_trashed")}));
  // Two lines from the trashing and three from restoring c, a and b; the second pass over b adds
  // none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 5);

  // The list page offers the selection and the three batch buttons.
  const std::string page = op_->get("/admin/attachments").body;
  for (const std::string& needle :
       {fmt::format("data-attach-pick=\"{}\"", a), std::string("data-attach-all"),
        std::string("data-attach-op=\"delete\""), std::string("data-attach-op=\"restore\""),
        std::string("data-attach-op=\"purge\""), std::string("admin_attachments.js")}) {
    EXPECT_NE(page.find(needle), std::string::npos) << needle;
  }
}

TEST_F(AttachBatchTest, RefusalsComeInCheckOrderAndWriteNothing) {
  // One active and one trashed row, so trashing and restoring would each have something to change
  // if a refusal came too late.
  const int64_t a = addAttachment("aaaa1111", 1);
  const int64_t t = addAttachment("tttt2222", 0);
  const std::string ids = fmt::format("{},{}", a, t);
  std::string hundred_and_one;
  // One id more than the limit of 100.
  for (int i = 1; i <= 101; ++i) hundred_and_one += std::to_string(i) + ",";
  // The language texts carry printf-style placeholders, hence sprintf and not format; the argument
  // is the part of the list that was refused.
  const std::string bad_x = fmt::sprintf(enText("api.batch_bad_id"), "x");
  // Several cases are wrong in two ways to pin the order. An unknown operation with a bad id
  // answers for the operation, and a restore to an unknown member without ids answers for the
  // missing ids.
  const struct {
    Fields form;
    std::string message;
  } cases[] = {
      // The operation is checked first, then the id list, then the target member.
      {{{"op", "nope"}, {"ids", "x"}}, enText("api.t024")},
      {{{"op", ""}, {"ids", ids}}, enText("api.t024")},
      {{{"op", "delete"}}, enText("api.s548")},
      {{{"op", "purge"}, {"ids", " , "}}, enText("api.s548")},
      {{{"op", "restore"}, {"username", "ghost"}}, enText("api.s548")},
      {{{"op", "restore"}, {"ids", "3,x"}}, bad_x},
      {{{"op", "delete"}, {"ids", "3,2.5"}}, fmt::sprintf(enText("api.batch_bad_id"), "2.5")},
      {{{"op", "delete"}, {"ids", "-1"}}, fmt::sprintf(enText("api.batch_bad_id"), "-1")},
      {{{"op", "purge"}, {"ids", "99999999999"}},
       fmt::sprintf(enText("api.batch_bad_id"), "99999999999")},
      {{{"op", "delete"}, {"ids", hundred_and_one}},
       fmt::sprintf(enText("api.batch_too_many"), 100)},
      {{{"op", "restore"}, {"ids", ids}}, enText("api.t054")},
      {{{"op", "restore"}, {"ids", ids}, {"username", " "}, {"user_id", ""}}, enText("api.t054")},
      {{{"op", "restore"}, {"ids", ids}, {"username", "ghost"}}, "No such member"},
      {{{"op", "restore"}, {"ids", ids}, {"user_id", "424242"}}, "No such member"},
      {{{"op", "restore"}, {"ids", ids}, {"username", "retired_r"}},
       "That member is disabled; nothing can be restored to them"},
      {{{"op", "restore"}, {"ids", ids}, {"username", "\xff\xfe"}},
       enText("api.bad_text")},
  };
  int index = 0;
  for (const auto& c : cases) {
    Value answer = batch(c.form);
    const std::string label = "case " + std::to_string(index++);
    // The fallback is true, so an answer without the field fails too.
    EXPECT_EQ(answer.value("success", true), false) << label;
    EXPECT_EQ(answer.value("error_code", 0), 400) << label << answer.dump();
    EXPECT_EQ(answer.value("message", ""), c.message) << label;
  }
  EXPECT_EQ(state(a), fmt::format("1/{}/0/0", owner_));
  EXPECT_EQ(state(t), fmt::format("0/{}/1/0", owner_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_purge_jobs"), 0);
  // GET is refused as for every state-changing console action.
  EXPECT_EQ(parsed(op_->request("GET", "/api/v1/admin/attach/batch?op=delete&ids=1",
                               {{"X-CSRF-Token", token_}}))
                .value("error_code", 0),
            405);
}

TEST_F(AttachBatchTest, PurgeQueuesTrashedOnesAndIsRefusedWhileAJobWaits) {
  const int64_t live = addAttachment("llll1111", 1);
  const int64_t gone = addAttachment("gggg2222", 0);

  // The trashed id is sent twice and the active one once, which makes a job of 2. An active
  // attachment is accepted into the queue and only passed over when the job runs.
  Value queued = batch({{"op", "purge"}, {"ids", fmt::format("{},{},{}", gone, live, gone)}});
  ASSERT_TRUE(queued.value("success", false)) << queued.dump();
  EXPECT_EQ(queued.value("message", ""), enText("api.t210"));
  const int64_t job = queued["data"].value("job_id", int64_t{0});
  EXPECT_GE(job, 1);
  EXPECT_EQ(queued["data"]["count"], 2);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM nb_purge_jobs WHERE id = {} AND admin_id = {} "
                              "AND job_type = 'attach_ids' AND total = 2",
                              job, admin_id_)),
            1);
  // A purge is logged once, with the job's number as target and not an attachment's.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM nb_mod_logs WHERE action = "
                              "'attach_purge_enqueue' AND target_type = 'attach' AND target_id = {}",
                              job)),
            1);
  // The job deletes only what is in the trash.
  std::string status;
  // The job runs apart from the request, so its status is polled every 50 ms, for about 10 seconds
  // at most. A failed job ends the wait early and is caught by the check after the loop.
  for (int i = 0; i < 200 && status != "done" && status != "failed"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = row("SELECT status FROM nb_purge_jobs WHERE id = " + std::to_string(job))
                 .value("status", "");
  }
  EXPECT_EQ(status, "done");
  EXPECT_EQ(state(gone), "gone");
  EXPECT_EQ(state(live), fmt::format("1/{}/0/0", owner_));

  // While one of this administrator's jobs waits, a new purge is refused with its number.
  exec(fmt::format("INSERT INTO nb_purge_jobs (job_type, status, admin_id, payload_json, message, "
                   "created_at, updated_at) VALUES ('attach_days', 'queued', {}, '{{}}', 'x', 1, 1)",
                   admin_id_));
  // The row just inserted has the highest id. Its type differs from that of a batch purge, so a
  // waiting job blocks the new one whatever its type.
  const int64_t waiting = count("SELECT MAX(id) FROM nb_purge_jobs");
  Value refused = batch({{"op", "purge"}, {"ids", std::to_string(live)}});
  EXPECT_EQ(refused.value("error_code", 0), 409) << refused.dump();
  EXPECT_EQ(refused["data"].value("job_id", int64_t{0}), waiting);
  EXPECT_NE(refused.value("message", "").find(fmt::format("#{}", waiting)), std::string::npos);
  // The finished job and the one inserted by hand; the refused purge added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_purge_jobs"), 2);
}

TEST_F(AttachBatchTest, AStatusChangeIsUndoneWhenItsLogLineCannotBeWritten) {
  const int64_t live = addAttachment("llll1111", 1);
  const int64_t trashed = addAttachment("tttt2222", 0);
  // Makes every insert into the log table fail inside the database, so the log write breaks after
  // the request has passed all its checks. SQLSTATE 45000 is the general code for an error raised
  // by SQL itself.
  exec("CREATE TRIGGER nb_test_no_mod_log BEFORE INSERT ON nb_mod_logs FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test'");

  Value trash = batch({{"op", "delete"}, {"ids", std::to_string(live)}});
  EXPECT_EQ(trash["data"]["results"], (Value{item(live, "failed")})) << trash.dump();
  // Restoring to another member would change the owner as well as the status, so the state check
  // further down would reveal a half-undone row.
  Value restore = batch({{"op", "restore"}, {"ids", std::to_string(trashed)}, {"username", "heir_h"}});
  EXPECT_EQ(restore["data"]["results"], (Value{item(trashed, "failed")})) << restore.dump();
  // The single actions of the list answer a server error and change nothing either.
  for (const auto& [op, id] : {std::pair{"delete", live}, std::pair{"restore", trashed}}) {
    Value one = parsed(op_->postForm("/api/v1/admin/attach",
                                    {{"op", op}, {"id", std::to_string(id)}, {"_csrf", token_}}));
    // The single action answers with an error as a whole, where the batch reports the failure for
    // the row concerned.
    EXPECT_EQ(one.value("error_code", 0), 500) << op << one.dump();
  }
  EXPECT_EQ(state(live), fmt::format("1/{}/0/0", owner_));
  EXPECT_EQ(state(trashed), fmt::format("0/{}/1/0", owner_));

  // The same request succeeds once the trigger is gone, so the log write was the only obstacle.
  // The single line found afterwards shows that the failed tries left none behind.
  exec("DROP TRIGGER nb_test_no_mod_log");
  Value works = batch({{"op", "delete"}, {"ids", std::to_string(live)}});
  EXPECT_EQ(works["data"]["results"], (Value{item(live)})) << works.dump();
  EXPECT_EQ(logs("attach_trash"), fmt::format("{}:attach:{}:batch;", admin_id_, live));
}

}  // namespace
}  // namespace nb::journey
