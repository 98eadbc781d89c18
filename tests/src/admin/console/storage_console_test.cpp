// The storage console: settings saved by their rules with secrets kept when masked, the driver
// tests, the attachment list and its operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/console/storage_console.h"
#include "attach/store/driver.h"
#include "core/config/config.h"
#include "core/db/settings.h"
#include "core/web/link_check.h"
#include "tests/src/admin/console/console_fixture.h"
#include "tests/support/object_store_server.h"

namespace nb::console_test {
namespace {

// Saves storage settings, runs the driver tests and works the attachment list through the admin
// actions, then checks the answer and what was stored. storageForm builds a complete form that is
// accepted as it stands, so a test changes just the fields it is about and hands the result to
// api. The setting getter, the host resolver and the configuration are set through free functions
// and outlive a fixture, so whatever a test sets has to be put back before the next one runs.
class StorageConsoleTest : public ConsoleTest {
 protected:
  // The drivers read their settings through the getter installed here, so it is set before the
  // built-in drivers are registered.
  void SetUp() override {
    ConsoleTest::SetUp();
    attachdrv::SetSettingGetter(GetSetting);
    attachdrv::InitBuiltin();
    // The image host's base is judged by the addresses its name resolves to: the test names
    // stand for public hosts, without asking DNS.
    setHostResolverForTesting([](const std::string& host) -> Result<std::vector<std::string>> {
      // The leading dot matters: img.example.test matches, a bare example.test does not. The
      // second name is the default base that an empty image host field is saved with, so that
      // default resolves as well.
      if (host.ends_with(".example.test") || host == "api.quarnel.com") {
        return std::vector<std::string>{"93.184.216.34"};
      }
      // Any other name fails like an unknown host, so a form with a stray host is refused instead
      // of depending on the machine's network.
      return Error("no such host");
    });
  }
  // Undoes SetUp in reverse, with the base fixture last. A resolver left in place would go on
  // answering for the test names in later tests.
  void TearDown() override {
    setHostResolverForTesting(nullptr);
    attachdrv::SetSettingGetter(nullptr);
    ConsoleTest::TearDown();
  }

  // The form as the page sends it back, with the given fields changed.
  http::Values storageForm(std::initializer_list<std::pair<const char*, const char*>> changes) {
    // Valid values for the local driver, with the three secrets empty. An empty secret keeps what
    // is stored, so a test that does not mention the secrets cannot wipe them by saving.
    http::Values form = {
        {"attach_enabled", {"1"}},      {"attach_driver", {"local"}},
        {"attach_image_exts", {"png,jpg"}}, {"attach_file_exts", {"pdf"}},
        {"attach_media_exts", {"mp4"}}, {"local_attach_max_bytes", {"8388608"}},
        {"local_media_max_bytes", {"33554432"}}, {"quarnel_api_base", {"https://img.example.test/api/"}},
        {"quarnel_api_token", {""}},    {"quarnel_bucket", {"pics"}},
        {"quarnel_max_file_bytes", {"33554432"}}, {"r2_account_id", {""}},
        {"r2_bucket", {"forum"}},       {"r2_endpoint", {"https://s3.example.test/"}},
        {"r2_public_url", {""}},        {"r2_sign_image", {"1"}},
        {"r2_sign_media", {"1"}},       {"r2_sign_file", {"1"}},
        {"r2_region", {""}},            {"r2_access_key_id", {""}},
        {"r2_secret_access_key", {""}}, {"r2_max_file_bytes", {"33554432"}},
        {"attach_orphan_grace_hours", {"48"}}, {"attach_max_per_post", {"0"}},
        {"attach_max_per_comment", {"5"}}, {"attach_rate_user_per_hour", {"120"}},
        {"attach_rate_ip_per_hour", {"240"}},
    };
    // Assignment replaces the field's whole value list, so a change never adds a second value
    // beside the default. When a field is given twice, the later pair wins.
    for (const auto& [field, value] : changes) form[field] = {value};
    return form;
  }
  std::string storagePage() { return page("/admin/attach-storage", cookieOf(admin_)).body; }
};

// Needs no fixture, as both helpers work on their arguments alone. The mask trims first, then
// shows two characters at each end. With four characters that would show the whole secret, so
// "abcd" becomes stars only. A rate below zero becomes 0, while text or an empty field falls back
// to the default passed in, here 120 or 240.
TEST(StorageConsoleHelpers, MasksAndHourlyRates) {
  EXPECT_EQ(console::maskSecret(""), "");
  EXPECT_EQ(console::maskSecret("abcd"), "****");
  EXPECT_EQ(console::maskSecret(" abcdef "), "ab****ef");
  EXPECT_EQ(console::normalizeAttachHourRate("-5", 120), "0");
  EXPECT_EQ(console::normalizeAttachHourRate("abc", 120), "120");
  EXPECT_EQ(console::normalizeAttachHourRate("", 240), "240");
  EXPECT_EQ(console::normalizeAttachHourRate(" 30 ", 240), "30");
}

TEST_F(StorageConsoleTest, SaveStoresFieldsByTheirRules) {
  // Each row changes one field and names the value that must be stored. Sizes are held within
  // bounds: 0, text and 5 all end at 8388608, and 99999999 is cut to 33554432. A switch takes "on"
  // but not "true". Extensions are trimmed and lowercased, and exe is dropped from the image list,
  // so "PNG, exe ,gif" leaves "png,gif".
  const struct {
    const char* field;
    const char* sent;
    const char* key;
    const char* stored;
  } cases[] = {
      {"local_attach_max_bytes", "0", "local_attach_max_bytes", "8388608"},
      {"local_attach_max_bytes", "abc", "local_attach_max_bytes", "8388608"},
      {"local_attach_max_bytes", " 5 ", "local_attach_max_bytes", "8388608"},
      {"local_attach_max_bytes", "99999999", "local_attach_max_bytes", "33554432"},
      {"local_media_max_bytes", "100000000", "local_media_max_bytes", "67108864"},
      {"attach_rate_user_per_hour", "-5", "attach_rate_user_per_hour", "0"},
      {"attach_rate_user_per_hour", "abc", "attach_rate_user_per_hour", "120"},
      {"attach_enabled", "true", "attach_enabled", "0"},
      {"attach_enabled", "on", "attach_enabled", "1"},
      {"attach_driver", " R2 ", "attach_driver", "r2"},
      {"attach_driver", "quarnel", "attach_driver", "quarnel"},
      {"attach_image_exts", "PNG, exe ,gif", "attach_image_exts", "png,gif"},
      {"r2_region", "", "r2_region", "auto"},
      {"r2_sign_file", "off", "r2_sign_file", "0"},
      {"r2_endpoint", "https://s3.example.test///", "r2_endpoint", "https://s3.example.test"},
      {"quarnel_api_base", "", "quarnel_api_base", "https://api.quarnel.com"},
  };
  for (const auto& c : cases) {
    // Every save sends the whole form, so a value changed by one row goes back to its default with
    // the next, and the rows do not depend on their order.
    Reply reply = api("attach-storage", storageForm({{c.field, c.sent}}));
    // Stops at a refused save, since the setting read next would then be the one an earlier row
    // left.
    ASSERT_TRUE(reply.ok()) << c.field << ": " << reply.res.body;
    EXPECT_EQ(setting(c.key), c.stored) << c.field << " <- '" << c.sent << "'";
  }
}

TEST_F(StorageConsoleTest, RefusedSavesWriteNothing) {
  // The accepted save first puts attach_enabled at 1 and r2_bucket at forum. The refused forms
  // send 0 and x for them, so a partial write would show.
  ASSERT_TRUE(api("attach-storage", storageForm({})).ok());
  // The driver column is there because the image host's base is judged only when that driver is
  // chosen: with local, both bad addresses would pass. A withdrawn driver gets a message of its
  // own, an unregistered one the general message.
  const struct {
    const char* field;
    const char* sent;
    const char* driver;
    const char* message;
  } cases[] = {
      {"attach_driver", "Graflo", "Graflo", "Graflo 已下线，请改用 quarnel（栗羽云）"},
      {"attach_driver", "ftp", "ftp", "Storage driver not registered: ftp"},
      {"quarnel_api_base", "http://localhost:9000", "quarnel", "栗羽云 Base URL: 不允许本机地址"},
      {"quarnel_api_base", "ftp://img.example.test", "quarnel",
       "栗羽云 Base URL: 仅支持 http/https"},
  };
  for (const auto& c : cases) {
    // The forms also switch attachments off, which does not spare the driver or its base from
    // being checked.
    Reply reply = api("attach-storage", storageForm({{c.field, c.sent},
                                                     {"attach_driver", c.driver},
                                                     {"attach_enabled", "0"},
                                                     {"r2_bucket", "x"}}));
    EXPECT_FALSE(reply.ok()) << c.field;
    EXPECT_EQ(reply.code(), 400);
    EXPECT_EQ(reply.message(), c.message);
    EXPECT_EQ(setting("attach_enabled"), "1") << c.field;
    EXPECT_EQ(setting("r2_bucket"), "forum") << c.field;
  }
  // The byte 0xFF never occurs in UTF-8, so this form is refused for its text, whatever the
  // bucket's rules are.
  Reply bad_text = api("attach-storage", storageForm({{"r2_bucket", "\xff"}}));
  EXPECT_EQ(bad_text.code(), 400);
}

// On a server without outside DNS only the driver being enabled is judged: the image host's
// base, unused by the local disk or the object store, does not stop their save.
TEST_F(StorageConsoleTest, SaveChecksOnlyTheDriverBeingEnabled) {
  // Replaces the resolver from SetUp, so now every lookup fails. TearDown removes this one too.
  setHostResolverForTesting([](const std::string& host) -> Result<std::vector<std::string>> {
    return Error("lookup " + host + ": no such host");
  });
  for (const char* driver : {"local", "r2"}) {
    // An empty base stands for the default host, which would need a lookup. The save can succeed
    // only if that lookup is not asked for or does not count.
    Reply saved = api("attach-storage", storageForm({{"attach_driver", driver}, {"quarnel_api_base", ""}}));
    EXPECT_TRUE(saved.ok()) << driver << ": " << saved.res.body;
    EXPECT_EQ(setting("attach_driver"), driver);
  }
  Reply refused = api("attach-storage", storageForm({{"attach_driver", "quarnel"}, {"quarnel_api_base", ""}}));
  EXPECT_EQ(refused.code(), 400);
  EXPECT_NE(refused.message().find("无法解析主机"), std::string::npos) << refused.message();
  // r2 is the last driver the loop saved, so the refused save must have left it in place.
  EXPECT_EQ(setting("attach_driver"), "r2");
}

TEST_F(StorageConsoleTest, SecretsAreMaskedAndKeptWhenSentBackMasked) {
  ASSERT_TRUE(api("attach-storage", storageForm({{"quarnel_api_token", "tok-123456"},
                                                 {"r2_access_key_id", "AKIDEXAMPLE"},
                                                 {"r2_secret_access_key", "s3cr3t-value"}}))
                  .ok());
  // Sets the mark by hand, as no driver test runs here. An UPDATE does nothing without a row, so
  // the row must exist by now. SQL goes past the settings cache, which is why the cache is dropped
  // next.
  exec("UPDATE nb_settings SET v = '1' WHERE k = 'quarnel_verified'");
  InvalidateSettingsCache();
  const std::string html = storagePage();
  EXPECT_EQ(html.find("tok-123456"), std::string::npos);
  EXPECT_EQ(html.find("AKIDEXAMPLE"), std::string::npos);
  EXPECT_EQ(html.find("s3cr3t-value"), std::string::npos);
  // Two characters remain at each end, with four stars between them whatever the length, so the
  // page does not give away how long a secret is.
  EXPECT_NE(html.find("value=\"to****56\""), std::string::npos);
  EXPECT_NE(html.find("value=\"AK****LE\""), std::string::npos);
  EXPECT_NE(html.find("value=\"s3****ue\""), std::string::npos);

  // The page sent back as shown keeps all three secrets and the verified mark.
  ASSERT_TRUE(api("attach-storage", storageForm({{"quarnel_api_token", "to****56"},
                                                 {"r2_access_key_id", "AK****LE"},
                                                 {"r2_secret_access_key", ""}}))
                  .ok());
  // Covers both ways of keeping a secret: the token and the key id came back masked, the secret
  // key came back empty.
  EXPECT_EQ(setting("quarnel_api_token"), "tok-123456");
  EXPECT_EQ(setting("r2_access_key_id"), "AKIDEXAMPLE");
  EXPECT_EQ(setting("r2_secret_access_key"), "s3cr3t-value");
  EXPECT_EQ(setting("quarnel_verified"), "1");

  // A token sent again, even the same one, or another bucket: tested again before use.
  ASSERT_TRUE(api("attach-storage", storageForm({{"quarnel_api_token", "tok-123456"}})).ok());
  EXPECT_EQ(setting("quarnel_verified"), "0");
  // The mark is put back to 1 so that the 0 below can only come from the new bucket. That form
  // sends an empty token, which by itself leaves the mark alone.
  exec("UPDATE nb_settings SET v = '1' WHERE k = 'quarnel_verified'");
  InvalidateSettingsCache();
  ASSERT_TRUE(api("attach-storage", storageForm({{"quarnel_bucket", "other"}})).ok());
  EXPECT_EQ(setting("quarnel_verified"), "0");
}

TEST_F(StorageConsoleTest, PageShowsWithdrawnDriverAsLocal) {
  // Written by SQL, so the name does not pass through the checks of a save. The upsert works
  // whether or not the setting has a row yet.
  exec("INSERT INTO nb_settings (k, v) VALUES ('attach_driver', 'velthorn') "
       "ON DUPLICATE KEY UPDATE v = 'velthorn'");
  InvalidateSettingsCache();
  const std::string html = storagePage();
  // The page falls back to local in the list and shows a notice beside it, so the admin sees that
  // the stored driver is not the one selected.
  EXPECT_NE(html.find("<option value=\"local\" selected>"), std::string::npos);
  EXPECT_NE(html.find(en("admin_storage.legacy_driver")), std::string::npos);
}

TEST_F(StorageConsoleTest, DriversAreNamedInTheConsolesLanguage) {
  const struct {
    std::string query;
    std::vector<std::string> names;
  } cases[] = {
      {"lang=zh-cn", {">本地存储</option>", ">栗羽云图床（quarnel）</option>", ">S3 兼容对象存储（r2）</option>"}},
      {"lang=en", {">Local disk</option>", ">Image host (quarnel)</option>"}},
  };
  for (const auto& c : cases) {
    // The language comes from the query. Names are compared with the closing bracket before them
    // and the end tag after them, so the option's whole text has to match.
    const std::string html = page("/admin/attach-storage", cookieOf(admin_), c.query).body;
    for (const std::string& name : c.names) EXPECT_NE(html.find(name), std::string::npos) << name;
    // The driver's bare id must not show as the label in either language.
    EXPECT_EQ(html.find(">local</option>"), std::string::npos) << c.query;
  }
}

TEST_F(StorageConsoleTest, DriverTests) {
  // The process id keeps test runs going on at the same time out of each other's directory, and a
  // leftover with the same name is removed first.
  auto dir = std::filesystem::temp_directory_path() / ("nb-storage-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto cfg = std::make_shared<Config>();
  cfg->Upload.SavePath = dir.string();
  config::Set(cfg);
  // The driver name is accepted in capitals. The directory comes from the configuration, not from
  // the form.
  Reply local = api("attach-storage", {{"action", {"test"}}, {"test_driver", {"LOCAL"}}});
  EXPECT_TRUE(local.ok()) << local.res.body;
  EXPECT_NE(local.message().find(dir.string() + "/attachments"), std::string::npos);
  // is_empty throws when the path does not exist, so this also shows that the test made the
  // directory, which was removed above.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "attachments"));  // the probe is gone
  std::filesystem::remove_all(dir);
  // Later steps must not go on with a save path that has just been deleted.
  config::Set(std::make_shared<Config>());

  Reply unknown = api("attach-storage", {{"action", {"test"}}, {"test_driver", {"ftp"}}});
  EXPECT_EQ(unknown.code(), 400);
  EXPECT_EQ(unknown.message(), en("api.t043") + "ftp");

  // The object store: the test saves the fields it was given, then asks the store. A store on
  // a private or own address is refused unless config.json allows its host.
  nb::testing::ObjectStoreServer store;
  store.start();
  // A fatal assertion inside start() leaves only that function. Without this check the test would
  // go on with no server.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  store.createBucket("forum");
  http::Values form = {{"action", {"test"}},          {"test_driver", {"r2"}},
                       {"r2_access_key_id", {"test"}}, {"r2_secret_access_key", {"secret"}},
                       {"r2_bucket", {"forum"}},       {"r2_endpoint", {store.endpoint() + "/"}}};
  Reply refused = api("attach-storage", form);
  EXPECT_EQ(refused.code(), 400);
  EXPECT_NE(refused.message().find("不允许本机地址"), std::string::npos) << refused.message();
  auto allowed = std::make_shared<Config>();
  // The entry joins host and port, so it is built from the running store's port.
  allowed->Upload.PrivateHostsAllowed = {"127.0.0.1:" + std::to_string(store.port())};
  config::Set(allowed);
  Reply r2 = api("attach-storage", form);
  EXPECT_TRUE(r2.ok()) << r2.res.body;
  EXPECT_EQ(r2.message(), en("api.t047"));
  // The form sent the endpoint with a slash at its end, and it is stored without one.
  EXPECT_EQ(setting("r2_endpoint"), store.endpoint());
  // The store holds only forum, so asking for this bucket fails although the address and
  // credentials still work.
  form["r2_bucket"] = {"missing"};
  form["r2_secret_access_key"] = {"se****et"};  // masked: the stored secret stays
  Reply failed = api("attach-storage", form);
  EXPECT_EQ(failed.code(), 400);
  // rfind with position 0 can match only at the start, so this is a prefix check. What follows is
  // the store's own error, which is not compared.
  EXPECT_EQ(failed.message().rfind(en("api.t039") + "HeadBucket 失败: ", 0), 0u) << failed.message();
  EXPECT_EQ(setting("r2_secret_access_key"), "secret");
  // The configuration is shared by the whole process, so the allowed address must not stay for
  // later tests.
  config::Set(std::make_shared<Config>());
}

TEST_F(StorageConsoleTest, AttachmentListAndOperations) {
  const int64_t owner = addUser("owner");
  const int64_t other = addUser("other");
  // Status 0 makes the account inactive, which the restore below must refuse as a new owner.
  exec("UPDATE nb_users SET status = 0 WHERE id = " + std::to_string(other));
  // Adds an image of 2048 bytes, listed as "2.0 KB". Status 1 is a live attachment, 0 one in the
  // trash. The key is also used for the file name, so a row can be found in the page by it.
  auto add = [&](const std::string& key, int status) {
    return insert(
        "INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, "
        "public_url, thumb_url, mime, ext, bytes, status, created_at) "
        "VALUES (?, 'local', ?, ?, '', ?, '', 'image/png', 'png', 2048, ?, 1700000000)",
        {owner, key, key + ".png", "/attach/2024/01/01/" + key + ".png", status});
  };
  const int64_t live = add("aaaa1111", 1);
  const int64_t trashed = add("bbbb2222", 0);

  // Trashed attachments have their own page, so a filter for status 0 is sent on to it.
  http::Response redirect = page("/admin/attachments", cookieOf(admin_), "status=0");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.headers.get("Location"), "/admin/trash?tab=attach");
  const std::string html = page("/admin/attachments", cookieOf(admin_), "user=owner").body;
  EXPECT_NE(html.find("aaaa1111.png"), std::string::npos);
  EXPECT_EQ(html.find("bbbb2222.png"), std::string::npos);
  EXPECT_NE(html.find("2.0 KB"), std::string::npos);
  // The row belongs to the local driver, so the filter for r2 must leave it out.
  EXPECT_EQ(page("/admin/attachments", cookieOf(admin_), "driver=r2").body.find("aaaa1111"),
            std::string::npos);

  EXPECT_EQ(api("attach", {{"op", {"nope"}}, {"id", {"1"}}}).code(), 400);
  // An id must be a positive number that fits in 64 bits; the last value is too large for that.
  for (const char* bad : {"", "abc", "0", "-3", "99999999999999999999"}) {
    Reply reply = api("attach", {{"op", {"delete"}}, {"id", {bad}}});
    EXPECT_EQ(reply.code(), 400) << bad;
  }
  // A well-formed id that is already in the trash is answered as not found, unlike the malformed
  // ids above.
  EXPECT_EQ(api("attach", {{"op", {"delete"}}, {"id", {std::to_string(trashed)}}}).code(), 404);
  Reply trash = api("attach", {{"op", {"delete"}}, {"id", {std::to_string(live)}}});
  EXPECT_TRUE(trash.ok()) << trash.res.body;
  // Deleting only moves the attachment to the trash: the row stays, with status 0.
  EXPECT_EQ(AsInt64(db_.Query("SELECT status FROM nb_attachments WHERE id = " +
                              std::to_string(live))->front()["status"]),
            0);

  // A username in the form names the account that is to receive the attachment. An inactive
  // account and an unknown one are refused with different messages.
  Reply inactive = api("attach", {{"op", {"restore"}}, {"id", {std::to_string(trashed)}},
                                  {"username", {"other"}}});
  EXPECT_EQ(inactive.code(), 400);
  EXPECT_EQ(inactive.message(), "用户已停用，无法恢复到该账号");
  EXPECT_EQ(api("attach", {{"op", {"restore"}}, {"id", {std::to_string(trashed)}},
                           {"username", {"ghost"}}}).message(),
            "用户不存在");
  // With no username it goes back to its own uploader. Success also shows that the two refusals
  // left it in the trash, since a live attachment cannot be restored, as the last check shows.
  Reply restored = api("attach", {{"op", {"restore"}}, {"id", {std::to_string(trashed)}}});
  EXPECT_TRUE(restored.ok()) << restored.res.body;
  auto log = db_.Query("SELECT action, target_id, note FROM nb_mod_logs ORDER BY id");
  // Two rows in all: the refused operations logged nothing. The note of a restore holds the name
  // of the account that received the attachment.
  ASSERT_TRUE(log && log->size() == 2u);
  EXPECT_EQ(AsString((*log)[0]["action"]), "attach_trash");
  EXPECT_EQ(AsString((*log)[1]["action"]), "attach_restore");
  EXPECT_EQ(AsString((*log)[1]["note"]), "owner");
  EXPECT_EQ(api("attach", {{"op", {"restore"}}, {"id", {std::to_string(trashed)}}}).code(), 404);
}

}  // namespace
}  // namespace nb::console_test
