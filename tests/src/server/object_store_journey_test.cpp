// The object store through the running site, its settings pointing at a real S3-compatible
// server on loopback: feed covers and the editor's map carry freshly signed links only for live
// objects the reader may see, saved and viewed bodies keep stable addresses, and saved bodies
// reference the attachments their object links name.
#include <map>
#include <set>

#include "running_site.h"
#include "tests/support/object_store_server.h"

namespace nb::journey {
namespace {

class ObjectStoreJourney : public RunningSite {
 protected:
  static void SetUpTestSuite() {
    store_ = std::make_unique<nb::testing::ObjectStoreServer>();
    store_->start();
    if (!::testing::Test::HasFatalFailure()) store_->createBucket("forum");
  }
  static void TearDownTestSuite() { store_.reset(); }

  void SetUp() override {
    RunningSite::SetUp();
    ASSERT_TRUE(store_ && store_->port() > 0);
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"r2_access_key_id", "test"},
             {"r2_secret_access_key", "testsecret"},
             {"r2_bucket", "forum"},
             {"r2_endpoint", store_->endpoint()},
             {"r2_region", "us-east-1"},
             {"register_open", "1"}}) {
      exec("REPLACE INTO nb_settings (k, v) VALUES ('" + k + "', '" + v + "')");
    }
    // A board that is switched off: what only its posts use is not public.
    exec("INSERT INTO nb_boards (id, category_id, slug, name, description, status, sort_order, "
         "created_at) VALUES (2, 1, 'vault', 'Vault', '', 0, 20, 1)");
  }

  // The object key of the stored image whose attach key is 32 times `fill`.
  static std::string objectKey(char fill) {
    return "attachments/2026/01/02/" + std::string(32, fill) + ".png";
  }
  static std::string stable(char fill) { return store_->endpoint() + "/forum/" + objectKey(fill); }

  int64_t addObject(int64_t owner, char fill, int status = 1, bool with_public_url = true) {
    const std::string address = with_public_url ? stable(fill) : "";
    exec("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, "
         "public_url, thumb_url, ext, mime, status, created_at) VALUES (" +
         std::to_string(owner) + ", 'r2', '" + std::string(32, fill) + "', 'p.png', '" +
         objectKey(fill) + "', '" + address + "', '" + address + "', 'png', 'image/png', " +
         std::to_string(status) + ", 1)");
    return count("SELECT MAX(id) FROM nb_attachments");
  }
  int64_t addPost(int64_t owner, const std::string& body, int board = 1) {
    exec("INSERT INTO nb_posts (user_id, board_id, title, body, status, created_at, updated_at) "
         "VALUES (" + std::to_string(owner) + ", " + std::to_string(board) +
         ", 'stored objects', '" + body + "', 1, UNIX_TIMESTAMP(), 5)");
    return count("SELECT MAX(id) FROM nb_posts");
  }
  void reference(int64_t attach_id, int64_t post_id) {
    exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
         std::to_string(attach_id) + ", 'post', " + std::to_string(post_id) + ")");
  }
  void putObject(char fill, const std::string& bytes) {
    nb::testing::HttpClient client(store_->port());
    client.setTimeout(std::chrono::seconds(60));
    HttpResult put = client.request("PUT", "/forum/" + objectKey(fill),
                                    {{"Content-Type", "image/png"}}, bytes);
    EXPECT_EQ(put.status, 200) << put.error << put.body;
  }
  // A signed link of the store opens the object it names.
  std::string fetchedFromStore(const std::string& link) {
    const std::string base = store_->endpoint();
    if (!link.starts_with(base + "/")) return "(not on the store: " + link + ")";
    nb::testing::HttpClient client(store_->port());
    client.setTimeout(std::chrono::seconds(60));
    HttpResult got = client.get(link.substr(base.size()));
    return got.status == 200 ? got.body : "(status " + std::to_string(got.status) + ")";
  }
  static bool isSignedLinkOf(const std::string& link, char fill) {
    return link.starts_with(stable(fill) + "?X-Amz-") &&
           link.find("X-Amz-Signature=") != std::string::npos;
  }
  // Look-alikes of the store's links: another host name for the same server, a host that only
  // begins with the store's, and a host under the object store's public suffix.
  static std::vector<std::string> lookAlikes(char fill) {
    const std::string port = std::to_string(store_->port());
    return {"http://localhost:" + port + "/forum/" + objectKey(fill),
            "http://127.0.0.1:" + port + ".evil.test/forum/" + objectKey(fill),
            "https://forum.r2.cloudflarestorage.com/forum/" + objectKey(fill)};
  }

  static std::unique_ptr<nb::testing::ObjectStoreServer> store_;
};
std::unique_ptr<nb::testing::ObjectStoreServer> ObjectStoreJourney::store_;

// The editor's page value "window.NB_EDITOR_SIGNED = {...};".
Value editorSignedMap(const std::string& page) {
  const std::string marker = "window.NB_EDITOR_SIGNED = ";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return Value();
  const size_t start = at + marker.size();
  const size_t end = page.find(";</script>", start);
  return Value::parse(page.substr(start, end - start), nullptr, false);
}

TEST_F(ObjectStoreJourney, CoversAndTheEditorsMapSignOnlyLiveObjectsTheReaderMaySee) {
  start();
  Browser alice(port_);
  alice.session();
  const int64_t member = registerMember(alice, "store_alice");
  ASSERT_GT(member, 0);
  const std::string png = "\x89PNG\r\n\x1A\n stored picture";
  putObject('1', png);
  const int64_t live = addObject(member, '1');
  addObject(member, '2', 0);  // in the trash
  // Rows used only by a post of the closed board: another member's, and alice's own.
  const int64_t hidden_post = addPost(999, "closed", 2);
  reference(addObject(999, '3'), hidden_post);
  reference(addObject(member, '4'), hidden_post);

  std::map<int64_t, std::string> covers;  // post id -> the cover it was written with
  for (const std::string& cover : {stable('1'), stable('2'), stable('3'), stable('4')}) {
    covers[addPost(member, "![c](" + cover + ")")] = cover;
  }
  reference(live, covers.begin()->first);  // the live object is used by its post
  for (const std::string& cover : lookAlikes('1')) covers[addPost(member, "![c](" + cover + ")")] = cover;

  Browser guest(port_);
  // The page lets the browser reach the store on its plain-http origin.
  const std::string policy = guest.get("/").header("Content-Security-Policy");
  for (const char* directive : {"img-src ", "connect-src "}) {
    const size_t at = policy.find(directive);
    ASSERT_NE(at, std::string::npos) << policy;
    EXPECT_NE(policy.substr(at, policy.find(';', at) - at).find(" " + store_->endpoint()),
              std::string::npos)
        << directive << policy;
  }
  Value feed = parsed(guest.get("/api/v1/feed?scope=latest"));
  ASSERT_TRUE(feed.value("success", false)) << feed.dump();
  std::map<int64_t, std::string> shown;
  for (const Value& item : feed["data"]["items"]) {
    shown[item.value("id", int64_t{0})] = item.value("cover_url", "");
  }
  for (const auto& [post, cover] : covers) {
    if (cover == stable('1')) {
      EXPECT_TRUE(isSignedLinkOf(shown[post], '1')) << shown[post];
      EXPECT_EQ(fetchedFromStore(shown[post]), png);
    } else if (cover == stable('2') || cover == stable('3') || cover == stable('4')) {
      // A trashed object, and objects only a post of a closed board uses, are no cover.
      EXPECT_EQ(shown[post], "") << cover;
    } else {
      // Look-alikes name no object of the store: shown as written, unsigned.
      EXPECT_EQ(shown[post], cover);
    }
  }

  // The editor signs the live object and alice's own closed-board object, nothing else.
  std::string body;
  for (const std::string& link : {stable('1'), stable('2'), stable('3'), stable('4')}) {
    body += "![x](" + link + ") ";
  }
  for (const std::string& link : lookAlikes('1')) body += link + " ";
  const int64_t edited = addPost(member, body + stable('1') + "?X-Amz-Signature=old");
  HttpResult editor = alice.get("/post?id=" + std::to_string(edited));
  ASSERT_EQ(editor.status, 200);
  const Value map = editorSignedMap(editor.body);
  ASSERT_TRUE(map.is_object()) << editor.body.substr(0, 400);
  std::set<std::string> signed_keys;
  for (const auto& [stable_link, signed_link] : map.items()) {
    signed_keys.insert(stable_link);
    EXPECT_TRUE(signed_link.get<std::string>().starts_with(stable_link + "?X-Amz-"));
  }
  EXPECT_EQ(signed_keys, (std::set<std::string>{stable('1'), stable('4')}));
  EXPECT_EQ(fetchedFromStore(map.value(stable('1'), "")), png);
}

TEST_F(ObjectStoreJourney, BodiesAreStoredWithStableLinksThatReferenceTheirObjects) {
  start();
  Browser alice(port_);
  alice.session();
  const int64_t member = registerMember(alice, "store_bob");
  ASSERT_GT(member, 0);
  const int64_t by_address = addObject(member, 'a');
  const int64_t by_key = addObject(member, 'b', 1, false);  // found through its object key
  const int64_t trashed = addObject(member, 'c', 0);
  const std::string look_alike = lookAlikes('a')[0] + "?sig=1";

  Value created = alice.api(
      "/api/v1/post",
      {{"title", "Signed links in a new post"},
       {"body", "![a](" + stable('a') + "?X-Amz-Signature=abc&X-Amz-Expires=604800) and ![b](" +
                    stable('b') + "?X-Amz-Date=1). Trash: ![c](" + stable('c') + "?s=1) Else: " +
                    look_alike},
       {"board_id", "1"},
       {"post_type", "text"}});
  ASSERT_TRUE(created.value("success", false)) << created.dump();
  const std::string post = std::to_string(created["data"].value("id", int64_t{0}));
  EXPECT_EQ(row("SELECT body FROM nb_posts WHERE id = " + post).value("body", ""),
            "![a](" + stable('a') + ") and ![b](" + stable('b') + "). Trash: ![c](" +
                stable('c') + ") Else: " + look_alike);
  std::set<int64_t> referenced;
  for (const Value& ref : rows("SELECT attach_id FROM nb_attachment_refs WHERE target_id = " +
                               post + " AND target_type = 'post'")) {
    referenced.insert(AsInt64(ref["attach_id"]));
  }
  EXPECT_EQ(referenced, (std::set<int64_t>{by_address, by_key}));
  EXPECT_FALSE(referenced.contains(trashed));

  // A body stored earlier with a signed link is healed when its thread is shown, once.
  const int64_t old = addPost(member, "![a](" + stable('a') + "?X-Amz-Signature=old)");
  const std::string old_id = std::to_string(old);
  HttpResult page = Browser(port_).get("/topic/" + old_id);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(stable('a') + "?X-Amz-Algorithm="), std::string::npos);
  EXPECT_EQ(page.body.find("X-Amz-Signature=old"), std::string::npos);
  EXPECT_EQ(row("SELECT body FROM nb_posts WHERE id = " + old_id).value("body", ""),
            "![a](" + stable('a') + ")");
  exec("UPDATE nb_posts SET updated_at = 5 WHERE id = " + old_id);
  EXPECT_EQ(Browser(port_).get("/topic/" + old_id).status, 200);
  EXPECT_EQ(count("SELECT updated_at FROM nb_posts WHERE id = " + old_id), 5);
}

}  // namespace
}  // namespace nb::journey
