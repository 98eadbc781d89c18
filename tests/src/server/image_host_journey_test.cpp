// The image host through the running site: stable addresses redirect to fresh links, the thread
// page heals expiring links in bodies once, and feed covers use the stable addresses.
#include <chrono>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/crypto/base64.h"
#include "running_site.h"
#include "tests/support/fake_image_host.h"

namespace nb::journey {
namespace {

using nb::testing::FakeImageHost;

class ImageHostJourney : public RunningSite {
 protected:
  void SetUp() override {
    RunningSite::SetUp();
    // The operator allows the service on loopback in config.json.
    Config cfg = db_.config(kTablePrefix);
    cfg.Server.Host = "127.0.0.1";
    cfg.Server.Port = port_;
    cfg.App.Secret = "journey-test-secret-0123456789abcdef";
    cfg.Upload.PrivateHostsAllowed = {"127.0.0.1"};
    std::ofstream(dir_ / "config.json", std::ios::trunc) << config::ToJSONText(cfg);
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"quarnel_api_base", host_.base()},
             {"quarnel_api_token", FakeImageHost::kToken},
             {"quarnel_bucket", "pics"},
             {"quarnel_verified", "1"}}) {
      exec("REPLACE INTO nb_settings (k, v) VALUES ('" + k + "', '" + v + "')");
    }
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
  }

  int64_t addRemote(const std::string& key, const std::string& object, const std::string& ext,
                    int status = 1) {
    exec("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, remote_file_id, "
         "public_url, thumb_url, ext, mime, status, created_at) VALUES (1, 'quarnel', '" +
         key + "', 'f." + ext + "', '" + object + "', '/attach/qn/" + key + "', '', '" + ext +
         "', '', " + std::to_string(status) + ", 1)");
    return count("SELECT id FROM nb_attachments WHERE attach_key = '" + key + "'");
  }
  int64_t addPost(int64_t user, const std::string& body) {
    exec("INSERT INTO nb_posts (user_id, board_id, title, body, status, created_at) VALUES (" +
         std::to_string(user) + ", 1, 'remote images', '" + body + "', 1, UNIX_TIMESTAMP())");
    return count("SELECT MAX(id) FROM nb_posts");
  }

  FakeImageHost host_;
};

TEST_F(ImageHostJourney, StableAddressesHealingAndCovers) {
  start();
  Browser alice(port_);
  alice.session();
  const int64_t member = registerMember(alice, "remote_alice");
  ASSERT_GT(member, 0);

  const int64_t image = addRemote("quarnel_42", "42", "png");
  const int64_t document = addRemote("quarnel_43", "43", "pdf");
  addRemote("quarnel_44", "44", "png", 0);
  // Both are used by a live post, so a guest may fetch them.
  exec("INSERT INTO nb_posts (user_id, board_id, title, body, status, created_at) VALUES "
       "(1, 1, 'files', '', 1, UNIX_TIMESTAMP())");
  const std::string used_by = std::to_string(count("SELECT MAX(id) FROM nb_posts"));
  for (int64_t id : {image, document}) {
    exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
         std::to_string(id) + ", 'post', " + used_by + ")");
  }

  Browser guest(port_);
  HttpResult thumb = guest.get("/attach/qn/quarnel_42?thumb=1");
  EXPECT_EQ(thumb.status, 302);
  EXPECT_EQ(thumb.header("Location"), "https://thumbs.quarnelcdn.com/t/42.jpg");
  EXPECT_EQ(thumb.header("Cache-Control"), "private, max-age=120");
  EXPECT_EQ(guest.get("/attach/qn/quarnel_42").header("Location"),
            "https://dl.quarnel.com/dl/x.NDIuMTcwMDAwMDAwMC54.sig");
  EXPECT_EQ(guest.get("/attach/qn/quarnel_43").header("Location"),
            "/download/" + std::to_string(document) + "/f.pdf");
  EXPECT_EQ(guest.get("/attach/qn/quarnel_44").status, 404);  // in the trash
  EXPECT_EQ(guest.get("/attach/qn/quarnel_404").status, 404);
  EXPECT_EQ(guest.request("POST", "/attach/qn/quarnel_42").status, 405);
  HttpResult download = guest.get("/download/" + std::to_string(image));
  EXPECT_EQ(download.status, 302);
  EXPECT_EQ(download.header("Location"), "https://dl.quarnel.com/dl/x.NDIuMTcwMDAwMDAwMC54.sig");

  // Lists hand out fresh links of the service under the stable address, and a row still
  // holding an expiring link is brought to its stable addresses on the way.
  exec("UPDATE nb_attachments SET user_id = " + std::to_string(member) +
       ", public_url = 'https://dl.quarnel.com/dl/old' WHERE id = " + std::to_string(image));
  Value listed = parsed(alice.get("/api/v1/attach/list"));
  Value item;
  for (const Value& listed_item : listed["data"]["items"]) {
    if (listed_item.value("id", int64_t{0}) == image) item = listed_item;
  }
  ASSERT_TRUE(item.is_object()) << listed.dump();
  EXPECT_EQ(item.value("public_url", ""), "/attach/qn/quarnel_42");
  EXPECT_EQ(item.value("signed_url", ""), "https://dl.quarnel.com/dl/x.NDIuMTcwMDAwMDAwMC54.sig");
  EXPECT_EQ(item.value("thumb_url", ""), "https://thumbs.quarnelcdn.com/t/42.jpg");
  EXPECT_EQ(row("SELECT public_url FROM nb_attachments WHERE id = " + std::to_string(image))
                .value("public_url", ""),
            "/attach/qn/quarnel_42");
  Browser op(port_);
  ASSERT_FALSE(openConsole(op).empty());
  HttpResult console = op.get("/admin/attachments");
  EXPECT_NE(console.body.find("https://thumbs.quarnelcdn.com/t/42.jpg"), std::string::npos);

  // A body that still holds an expiring link of the post's own attachment heals once.
  const std::string expiring = "https://thumbs.quarnelcdn.com/t/old.jpg";
  const int64_t post = addPost(member, "![p](" + expiring + ") and https://example.com/page");
  exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
       std::to_string(image) + ", 'post', " + std::to_string(post) + ")");
  HttpResult page = guest.get("/topic/" + std::to_string(post));
  ASSERT_EQ(page.status, 200) << page.body.substr(0, 300);
  EXPECT_NE(page.body.find("/attach/qn/quarnel_42?thumb=1"), std::string::npos);
  EXPECT_EQ(page.body.find(expiring), std::string::npos);
  const Value healed = row("SELECT body, updated_at FROM nb_posts WHERE id = " +
                           std::to_string(post));
  EXPECT_EQ(healed.value("body", ""),
            "![p](/attach/qn/quarnel_42?thumb=1) and https://example.com/page");

  // A feed cover from a download link of a known object is its stable address.
  const std::string link =
      "https://dl.quarnel.com/dl/v1." + crypto::base64UrlEncode("42.1700000000.x") + ".sig";
  addPost(member, "![c](" + link + ")");
  HttpResult feed = guest.get("/api/v1/feed?scope=latest");
  EXPECT_NE(feed.body.find("\"cover_url\":\"/attach/qn/quarnel_42\""), std::string::npos)
      << feed.body.substr(0, 600);
}

// The service recognises bytes by their hash alone, so it hears a member's hash only when he
// already holds a row of those bytes. An init naming another member's bytes makes exactly the
// calls one naming bytes nobody has makes, and is answered alike; a member's own upload keeps
// the hash he declared, and his later init with it brings that row back, whatever the service
// says of the hash.
TEST_F(ImageHostJourney, AHashReachesTheServiceOnlyFromAMemberWhoHoldsItsBytes) {
  exec("REPLACE INTO nb_settings (k, v) VALUES ('attach_driver', 'quarnel')");
  start();
  Browser owner(port_);
  owner.session();
  const int64_t owner_id = registerMember(owner, "hash_owner");
  Browser prober(port_);
  prober.session();
  const int64_t prober_id = registerMember(prober, "hash_prober");
  ASSERT_GT(owner_id, 0);
  ASSERT_GT(prober_id, 0);
  owner.session();
  prober.session();

  const std::string known(64, 'a'), fresh(64, 'b'), claimed(64, 'c');
  host_.instantFor(known, "77");
  host_.instantFor(claimed, "88");  // held at the service under an object no row of his names
  auto ownRow = [&](const std::string& key, const std::string& object, const std::string& hash) {
    exec("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, remote_file_id, "
         "public_url, thumb_url, ext, mime, sha256, status, created_at) VALUES (" +
         std::to_string(owner_id) + ", 'quarnel', '" + key + "', 'private-scan.png', '" +
         object + "', '/attach/qn/" + key + "', '', 'png', 'image/png', '" + hash + "', 1, 1)");
  };
  ownRow("quarnel_77", "77", known);
  ownRow("quarnel_90", "90", claimed);
  // What each init asks the service, and the answer's message and fields.
  struct Seen {
    std::vector<std::string> calls;
    std::string message;
    std::set<std::string> fields;
    Value answer;
  };
  auto init = [this](Browser& who, const std::string& hash) {
    const size_t before = host_.calls().size();
    Value answer = parsed(who.postJSON("/api/v1/attach/init", Value{{"filename", "scan.png"},
                                                                  {"size_bytes", 3000},
                                                                  {"content_type", "image/png"},
                                                                  {"hash", hash}}));
    Seen seen;
    const auto calls = host_.calls();
    for (size_t i = before; i < calls.size(); ++i) {
      seen.calls.push_back(calls[i].method + " " + calls[i].path + " " + calls[i].body.dump());
    }
    seen.message = answer.value("message", "");
    for (const auto& [name, value] : answer["data"].items()) seen.fields.insert(name);
    seen.answer = answer;
    return seen;
  };

  // The init calls among them.
  auto inits = [](const Seen& seen) {
    std::vector<std::string> found;
    for (const std::string& call : seen.calls) {
      if (call.starts_with("POST /api/v1/upload/init ")) found.push_back(call);
    }
    return found;
  };

  const Seen probed = init(prober, known);
  const Seen unknown = init(prober, fresh);
  ASSERT_TRUE(probed.answer.value("success", false)) << probed.answer.dump();
  ASSERT_TRUE(unknown.answer.value("success", false)) << unknown.answer.dump();
  EXPECT_EQ(probed.calls, unknown.calls);
  ASSERT_FALSE(probed.calls.empty());
  EXPECT_EQ(probed.calls.back().find("hash_sha256"), std::string::npos) << probed.calls.back();
  EXPECT_EQ(probed.message, unknown.message);
  EXPECT_EQ(probed.fields, unknown.fields);
  EXPECT_FALSE(probed.answer["data"].value("task_id", "").empty()) << probed.answer.dump();
  for (const char* owners : {"quarnel_77", "private-scan", "\"77\""}) {
    EXPECT_EQ(probed.answer.dump().find(owners), std::string::npos) << owners;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE user_id = " +
                  std::to_string(prober_id)),
            0);

  // The prober finishes his upload of the fresh bytes: his row keeps the hash he declared, and
  // his next init with it hears from the service and brings that row back.
  host_.setCompleteData(Value{{"object_id", 91}, {"size", 3000}});
  Value merged = parsed(prober.postJSON(
      "/api/v1/attach/merge", Value{{"task_id", unknown.answer["data"].value("task_id", "")},
                                    {"filename", "scan.png"}}));
  ASSERT_TRUE(merged.value("success", false)) << merged.dump();
  const int64_t merged_id = merged["data"].value("id", int64_t{0});
  EXPECT_EQ(row("SELECT sha256 FROM nb_attachments WHERE id = " + std::to_string(merged_id))
                .value("sha256", ""),
            fresh);
  const Seen again = init(prober, fresh);
  ASSERT_TRUE(again.answer.value("success", false)) << again.answer.dump();
  EXPECT_EQ(again.answer["data"].value("id", int64_t{0}), merged_id) << again.answer.dump();
  ASSERT_EQ(inits(again).size(), 1u);
  EXPECT_NE(inits(again)[0].find(fresh), std::string::npos) << inits(again)[0];

  // The owner's init of bytes he holds: the service finishes it with his own object; where it
  // names an object he holds no row of, his own row of the hash comes back all the same, with
  // no further call.
  const Seen owned = init(owner, known);
  ASSERT_TRUE(owned.answer.value("success", false)) << owned.answer.dump();
  EXPECT_EQ(owned.answer["data"].value("attach_key", ""), "quarnel_77") << owned.answer.dump();
  ASSERT_EQ(inits(owned).size(), 1u);
  EXPECT_NE(inits(owned)[0].find(known), std::string::npos);
  const Seen mismatched = init(owner, claimed);
  ASSERT_TRUE(mismatched.answer.value("success", false)) << mismatched.answer.dump();
  EXPECT_EQ(mismatched.answer["data"].value("attach_key", ""), "quarnel_90");
  ASSERT_EQ(inits(mismatched).size(), 1u);
  EXPECT_NE(inits(mismatched)[0].find(claimed), std::string::npos);
  EXPECT_EQ(owned.message, mismatched.message);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE remote_file_id IN ('77', '88')"), 1);
}

// The service may answer a finished upload with an object it already holds: the member's row
// names it under a key of his own, and deleting his row for good leaves the object to the other
// member's row that names it.
TEST_F(ImageHostJourney, APurgeLeavesAnObjectAnotherMembersRowNames) {
  exec("REPLACE INTO nb_settings (k, v) VALUES ('attach_driver', 'quarnel')");
  start();
  Browser owner(port_);
  owner.session();
  const int64_t owner_id = registerMember(owner, "object_owner");
  Browser second(port_);
  second.session();
  ASSERT_GT(registerMember(second, "object_second"), 0);
  exec("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, remote_file_id, "
       "public_url, thumb_url, ext, mime, status, created_at) VALUES (" +
       std::to_string(owner_id) +
       ", 'quarnel', 'quarnel_77', 'kept.png', '77', '/attach/qn/quarnel_77', '', 'png', "
       "'image/png', 1, 1)");

  host_.setCompleteData(Value{{"object_id", 77}, {"size", 3000}});
  Value task = parsed(second.postJSON(
      "/api/v1/attach/init",
      Value{{"filename", "mine.png"}, {"size_bytes", 3000}, {"content_type", "image/png"}}));
  ASSERT_TRUE(task.value("success", false)) << task.dump();
  Value merged = parsed(second.postJSON(
      "/api/v1/attach/merge",
      Value{{"task_id", task["data"].value("task_id", "")}, {"filename", "mine.png"}}));
  ASSERT_TRUE(merged.value("success", false)) << merged.dump();
  const std::string key = merged["data"].value("attach_key", "");
  EXPECT_TRUE(std::regex_match(key, std::regex("quarnel_[0-9a-f]{16}"))) << key;
  EXPECT_EQ(merged.dump().find("kept.png"), std::string::npos);

  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(second.api("/api/v1/attach/delete", {{"attach_key", key}}).value("success", false));
  const int64_t id = merged["data"].value("id", int64_t{0});
  Value queued = parsed(
      op.postForm("/api/v1/admin/attach/purge", {{"ids", std::to_string(id)}, {"_csrf", token}}));
  ASSERT_TRUE(queued.value("success", false)) << queued.dump();
  for (int i = 0; i < 600 && count("SELECT COUNT(*) FROM nb_attachments WHERE id = " +
                                   std::to_string(id)) > 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE id = " + std::to_string(id)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host_.count("/api/v1/objects/delete"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE remote_file_id = '77'"), 1);
}

}  // namespace
}  // namespace nb::journey
