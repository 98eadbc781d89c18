// Uploads through the running site as a second uploader sees them: an answer for bytes another
// member uploaded first looks like an answer for bytes nobody has, in every place that shows a
// key or an address; deleting either member's copy for good leaves the other's file served; and
// the console refuses, in words, a purge of more attachments than it takes at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

bool succeeded(const Value& answer) { return answer.value("success", false); }

std::set<std::string> fieldsOf(const Value& object) {
  std::set<std::string> names;
  for (const auto& [name, value] : object.items()) names.insert(name);
  return names;
}

class UploadKeysJourney : public MooringsSite {
 protected:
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

  static std::string picture(char fill) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png.resize(3000, fill);
    return png;
  }

  // The "data" of a finished upload.
  static Value upload(Browser& who, const std::string& name, const std::string& bytes) {
    Value answer = parsed(who.upload("/api/v1/attach/upload", "file", name, bytes));
    EXPECT_TRUE(succeeded(answer)) << answer.dump();
    return answer["data"];
  }

  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // The console deletes the trashed row for good and the job ends.
  void purge(int64_t id) {
    Value queued = parsed(op_->postForm("/api/v1/admin/attach/purge",
                                        {{"ids", std::to_string(id)}, {"_csrf", token_}}));
    ASSERT_TRUE(succeeded(queued)) << queued.dump();
    const std::string job = std::to_string(queued["data"].value("job_id", int64_t{0}));
    ASSERT_TRUE(waitFor([&] {
      return AsString(Col(row("SELECT status FROM nb_purge_jobs WHERE id = " + job), "status")) ==
             "done";
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE id = " + std::to_string(id)), 0);
  }
};

TEST_F(UploadKeysJourney, ASecondUploadersAnswersTellNothingOfTheFirst) {
  auto ada = member("keys_ada");
  auto ben = member("keys_ben");
  auto guest = std::make_unique<Browser>(port_);
  // Ada keeps one upload private and deletes another.
  const Value adas_kept = upload(*ada, "ledger.png", picture('k'));
  const Value adas_deleted = upload(*ada, "draft.png", picture('d'));
  ASSERT_TRUE(succeeded(
      ada->api("/api/v1/attach/delete", {{"attach_key", adas_deleted.value("attach_key", "")}})));
  const std::vector<std::string> adas_keys = {adas_kept.value("attach_key", ""),
                                              adas_deleted.value("attach_key", "")};

  // Ben uploads the same bytes as both, and bytes nobody has.
  const Value bens_kept = upload(*ben, "mine.png", picture('k'));
  const Value bens_deleted = upload(*ben, "mine-too.png", picture('d'));
  const Value bens_fresh = upload(*ben, "fresh.png", picture('f'));
  const std::regex key_form("local_[0-9a-f]{16}");
  const std::regex address_form("/attach/[0-9]{4}/[0-9]{2}/[0-9]{2}/[0-9a-f]{48}\\.png");
  for (const Value* answer : {&bens_kept, &bens_deleted, &bens_fresh}) {
    EXPECT_EQ(fieldsOf(*answer), fieldsOf(bens_fresh));
    const std::string key = answer->value("attach_key", "");
    EXPECT_TRUE(std::regex_match(key, key_form)) << key;
    EXPECT_TRUE(std::regex_match(answer->value("public_url", ""), address_form)) << answer->dump();
    for (const std::string& hers : adas_keys) {
      EXPECT_EQ(answer->dump().find(hers.substr(6)), std::string::npos) << answer->dump();
    }
    EXPECT_EQ(answer->dump().find("ledger"), std::string::npos);
    EXPECT_EQ(answer->dump().find("draft"), std::string::npos);
    EXPECT_EQ(ben->get(answer->value("public_url", "")).status, 200);
  }
  EXPECT_EQ(bens_kept.value("filename", ""), "mine.png");
  EXPECT_EQ(ben->get(bens_kept.value("public_url", "")).body, picture('k'));

  // Nothing Ben is shown of his uploads names Ada's rows: his list, his member centre page and
  // the editor.
  const std::string list = ben->get("/api/v1/attach/list").body;
  const std::string centre = ben->get("/user/attachments").body;
  const std::string editor = ben->get("/post").body;
  for (const std::string* page : {&list, &centre, &editor}) {
    for (const std::string& hers : adas_keys) EXPECT_EQ(page->find(hers), std::string::npos);
    EXPECT_EQ(page->find("ledger.png"), std::string::npos);
  }
  for (const Value* answer : {&bens_kept, &bens_deleted, &bens_fresh}) {
    EXPECT_NE(list.find(answer->value("attach_key", "")), std::string::npos);
  }
  // The console lists each row under its own name, with the file's address.
  const std::string console = op_->get("/admin/attachments").body;
  for (const Value* answer : {&adas_kept, &bens_kept, &bens_deleted, &bens_fresh}) {
    EXPECT_NE(console.find(">" + answer->value("filename", "") + "<"), std::string::npos);
    EXPECT_NE(console.find(answer->value("public_url", "")), std::string::npos);
  }

  // Neither key is an address of the file, and the file stays closed to others.
  for (const std::string& key : {adas_keys[0], bens_kept.value("attach_key", "")}) {
    EXPECT_EQ(ben->get("/attach/" + key).status, 404) << key;
    EXPECT_EQ(guest->get("/attach/" + key).status, 404) << key;
  }
  EXPECT_EQ(guest->get(bens_kept.value("public_url", "")).status, 404);

  // Ben deletes his copy and the console deletes it for good: Ada's file is still served.
  ASSERT_TRUE(succeeded(
      ben->api("/api/v1/attach/delete", {{"attach_key", bens_kept.value("attach_key", "")}})));
  ASSERT_NO_FATAL_FAILURE(purge(bens_kept.value("id", int64_t{0})));
  HttpResult hers = ada->get(adas_kept.value("public_url", ""));
  EXPECT_EQ(hers.status, 200);
  EXPECT_EQ(hers.body, picture('k'));
  // Ada's deleted copy goes for good: Ben's, of the same bytes, is still served.
  ASSERT_NO_FATAL_FAILURE(purge(adas_deleted.value("id", int64_t{0})));
  HttpResult his = ben->get(bens_deleted.value("public_url", ""));
  EXPECT_EQ(his.status, 200);
  EXPECT_EQ(his.body, picture('d'));
}

// More ids than one purge takes are refused whole, in words, and nothing is queued; a hundred
// are queued.
TEST_F(UploadKeysJourney, APurgeOfMoreThanAHundredIsRefusedInWords) {
  std::string ids;
  for (int id = 1; id <= 101; ++id) ids += (id > 1 ? "," : "") + std::to_string(id);
  Value refused =
      parsed(op_->postForm("/api/v1/admin/attach/purge", {{"ids", ids}, {"_csrf", token_}}));
  EXPECT_FALSE(succeeded(refused)) << refused.dump();
  const std::string words = refused.value("message", "");
  EXPECT_TRUE(words == "At most 100 attachments can be deleted for good at a time. Nothing was "
                       "queued: choose fewer and try again." ||
              words == "一次最多彻底删除 100 个附件，本次未加入清理队列，请减少所选附件后重试")
      << words;
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_purge_jobs"), 0);

  ids.resize(ids.rfind(','));
  Value queued =
      parsed(op_->postForm("/api/v1/admin/attach/purge", {{"ids", ids}, {"_csrf", token_}}));
  EXPECT_TRUE(succeeded(queued)) << queued.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_purge_jobs"), 1);
}

}  // namespace
}  // namespace nb::journey
