// The image host: address forms, the outbound guard, the API client and the driver against a
// fake of the service on loopback.
#include <gtest/gtest.h>

#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "core/config/config.h"
#include "core/web/clock.h"
#include "core/web/link_check.h"
#include "platform/crypto/base64.h"
#include "store_fixture.h"
#include "tests/support/fake_image_host.h"

namespace nb::attachdrv {
namespace {

using attach_test::FakeSettings;
using testing::FakeImageHost;

// A download link of the service whose payload is `payload` in URL-safe base64.
std::string dlLink(const std::string& payload, const std::string& host = "dl.quarnel.com") {
  // Builds the three dot-separated parts the parser expects: version, payload, signature. The
  // object id is the digits at the start of the payload, so "42.1700000000.x" stands for object
  // 42.
  return "https://" + host + "/dl/v1." + crypto::base64UrlEncode(payload) + ".sig";
}

TEST(QuarnelAddresses, StableFormsAndKeys) {
  EXPECT_EQ(QuarnelStableURL(" quarnel_42 "), "/attach/qn/quarnel_42");
  EXPECT_EQ(QuarnelStableThumbURL("quarnel_42"), "/attach/qn/quarnel_42?thumb=1");
  EXPECT_EQ(QuarnelStableURL(""), "");
  // The host is dropped whatever it is, and thumb=1 is the query argument that survives; the next
  // check loses both x=1 and the HTML-escaped rest.
  EXPECT_EQ(StabilizeQuarnelURL("https://any.example/attach/qn/quarnel_42?thumb=1"),
            "/attach/qn/quarnel_42?thumb=1");
  EXPECT_EQ(StabilizeQuarnelURL("/attach/qn/quarnel_42?x=1&amp;y"), "/attach/qn/quarnel_42");
  // Addresses without the stable path come back unchanged, so the function can be applied to any
  // address.
  EXPECT_EQ(StabilizeQuarnelURL("https://other.example/a.png"), "https://other.example/a.png");
  // A key must be a single path segment; climbing, a second segment or nothing at all gives no
  // key.
  for (const char* no_key : {"/attach/qn/../x", "/attach/qn/a/b", "/attach/qn/", "/attach/x"}) {
    EXPECT_EQ(ParseQuarnelStableKey(no_key), "") << no_key;
  }
  EXPECT_TRUE(IsQuarnelStablePath("/attach/qn/k"));
  EXPECT_FALSE(IsQuarnelStablePath("/attach/qn/"));
  EXPECT_EQ(QuarnelAttachKeyFromObjectID("42"), "quarnel_42");
  // The prefix is not added twice, so callers may pass a bare id or a finished key.
  EXPECT_EQ(QuarnelAttachKeyFromObjectID("quarnel_42"), "quarnel_42");
}

TEST(QuarnelAddresses, RecognisesTheServiceLinksAndTheirObjectIDs) {
  FakeSettings settings;
  // The configured API host also counts as the service, which is why a loopback address is
  // recognised below.
  settings.values["quarnel_api_base"] = "http://127.0.0.1:9000";
  EXPECT_TRUE(IsQuarnelDLURL(dlLink("42.1700000000.x")));
  // Host and path are both compared without regard to case.
  EXPECT_TRUE(IsQuarnelDLURL("https://QUARNEL.com/DL/a.b.c"));
  EXPECT_TRUE(IsQuarnelDLURL("http://127.0.0.1:9000/dl/a.b.c"));
  EXPECT_FALSE(IsQuarnelDLURL("http://127.0.0.1:9001/dl/a.b.c"));  // the port counts
  // The host must be the domain itself or end in a dot and the domain; merely ending in the same
  // letters is not enough.
  EXPECT_FALSE(IsQuarnelDLURL("https://evilquarnel.com/dl/a.b.c"));
  EXPECT_FALSE(IsQuarnelDLURL("https://dl.quarnel.com/files/a.b.c"));
  EXPECT_TRUE(IsQuarnelThumbWorkerURL("https://eu.thumbs.quarnelcdn.com/t/1.jpg"));
  EXPECT_FALSE(IsQuarnelThumbWorkerURL("https://quarnelcdn.com/t/1.jpg"));

  EXPECT_EQ(ParseQuarnelDLObjectID(dlLink("42.1700000000.x")), "42");
  // Standard alphabet with padding decodes as well; a payload without digits first does not.
  EXPECT_EQ(ParseQuarnelDLObjectID("https://dl.quarnel.com/dl/v." +
                                   crypto::base64Encode("7.1.x") + ".s"),
            "7");
  EXPECT_EQ(ParseQuarnelDLObjectID(dlLink("abc.1.x")), "");
  // Two parts instead of three: without a separate payload there is no id to read.
  EXPECT_EQ(ParseQuarnelDLObjectID("https://dl.quarnel.com/dl/only.two"), "");
  // A link of the right shape on an unrelated host yields no id, because the host is checked as
  // well.
  EXPECT_EQ(ParseQuarnelDLObjectID("https://elsewhere.example/dl/v1.NDI.s"), "");
}

TEST(QuarnelAddresses, FindsAddressesInTextWithoutTheirTrailingPunctuation) {
  const std::string text = "see (https://a.example/x.png). and 'http://b.example/y?q=1', HTTPS://c/z";
  std::vector<std::string> seen;
  // The callback gets each address without its trailing punctuation and returns the replacement;
  // returning an empty string leaves that address as it was.
  const std::string out = RewriteHTTPURLs(text, [&](const std::string& u) {
    seen.push_back(u);
    return u == "https://a.example/x.png" ? std::string("/A") : std::string();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"https://a.example/x.png", "http://b.example/y?q=1"}));
  EXPECT_EQ(out, "see (/A). and 'http://b.example/y?q=1', HTTPS://c/z");
}

TEST(QuarnelAddresses, WordsThatOnlyBeginLikeAnAddressAreSkipped) {
  const std::string text = "httphttp://a.example/1 http:/x https//y httpshttps://b.example/2";
  std::vector<std::string> visited;
  ForEachHTTPURL(text, [&](const std::string& u) { visited.push_back(u); });
  EXPECT_EQ(visited, (std::vector<std::string>{"http://a.example/1", "https://b.example/2"}));
  EXPECT_EQ(RewriteHTTPURLs(text, [](const std::string&) { return std::string("X"); }),
            "httpX http:/x https//y httpsX");
}

TEST(QuarnelValues, LooseReaders) {
  // Numbers and strings must read alike, since an object id may arrive as either; 42 and 42.0 both
  // give "42", otherwise one object could end up with two keys.
  EXPECT_EQ(asString(Value(42)), "42");
  EXPECT_EQ(asString(Value(42.0)), "42");
  EXPECT_EQ(asString(Value(" a ")), "a");
  EXPECT_EQ(asString(Value()), "");
  EXPECT_EQ(asInt64(Value(" 17 ")), 17);
  // Fractions are cut off, not rounded, and text that is not a number reads as 0.
  EXPECT_EQ(asInt64(Value(3.9)), 3);
  EXPECT_EQ(asInt64(Value("x")), 0);
  EXPECT_TRUE(truthy(Value("Yes")));
  EXPECT_TRUE(truthy(Value(2)));
  EXPECT_FALSE(truthy(Value("no")));
  EXPECT_FALSE(truthy(Value::object()));
}

// Settings of a verified driver pointed at the fake; its loopback host is allowed in
// config.json, as an operator would allow a service on his own network.
class QuarnelDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<Config>();
    // Without this entry the outbound guard would refuse the fake, which listens on loopback.
    cfg->Upload.PrivateHostsAllowed = {"127.0.0.1"};
    config::Set(cfg);
    // The added slash checks on every request that joining base and path copes with a trailing
    // slash.
    settings_.values = {{"quarnel_api_base", host_.base() + "/"},
                        {"quarnel_api_token", FakeImageHost::kToken},
                        {"quarnel_bucket", "PICS"},
                        {"quarnel_verified", "1"}};
    // The link cache outlives a test, and tests reuse ids such as 42; a leftover entry would
    // answer without asking the fake.
    clearQuarnelURLCacheForTesting();
    driver_ = makeQuarnelDriver();
  }
  // Configuration, resolver and clock are process-wide; some tests replace the last two, so all
  // three are reset here regardless of which test ran.
  void TearDown() override {
    config::Set(std::make_shared<Config>());
    setHostResolverForTesting(nullptr);
    setClockForTesting(nullptr);
  }
  Result<InitResult> init(const std::string& name, int64_t size, int64_t user = 1) {
    InitMeta meta;
    meta.Filename = name;
    meta.SizeBytes = size;
    // Upper case so that a test can see the driver lowercase it before sending.
    meta.Hash = "ABCDEF";
    return driver_->Init(ctx_, user, meta);
  }
  static FakeImageHost::Canned reply(int status, std::string body) {
    return FakeImageHost::Canned{status, std::move(body), {}};
  }

  // Declared before the driver, so the fake is still running when the driver is destroyed.
  FakeImageHost host_;
  FakeSettings settings_;
  CallContext ctx_;
  DriverPtr driver_;
};

TEST_F(QuarnelDriverTest, GuardRefusesLocalAndPrivateHostsNotAllowedInTheConfiguration) {
  // Drops the loopback permission given by SetUp, so the guard is tested with nothing allowed.
  config::Set(std::make_shared<Config>());
  // Answers from a fixed table, so the verdicts need no network. The guard must judge what a name
  // resolves to: inside.example looks harmless but leads to 10.0.0.5.
  setHostResolverForTesting([](const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "inside.example") return std::vector<std::string>{"10.0.0.5"};
    if (host == "public.example") return std::vector<std::string>{"93.184.216.34"};
    return Error("no such host");
  });
  struct Case {
    std::string base, error;
  };
  // Covers the stages of the check: a base is given, the scheme is http or https, a host is
  // present, and its address is neither loopback nor private. A host that cannot be resolved is
  // refused too, with the resolver's reason attached.
  const Case cases[] = {
      {"", "API 地址不能为空"},
      {"ftp://public.example", "仅支持 http/https"},
      {"http://", "API 地址无效"},
      {"http://localhost:8080", "不允许本机地址"},
      {"http://127.0.0.1", "不允许本机地址"},
      {"http://[::1]/", "不允许本机地址"},
      {"http://inside.example", "不允许内网地址"},
      {"http://192.168.1.1", "不允许内网地址"},
      {"https://missing.example", "无法解析主机: no such host"},
      {"https://public.example/api", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateAPIBase(c.base).message(), c.error) << c.base;
  // The connection goes to the address that was judged.
  auto checked = checkOutboundURL("https://public.example/api");
  ASSERT_TRUE(checked.ok());
  // A pin ties host and port to the judged address, so a second lookup cannot give a different
  // one. Port 443 comes from the https scheme.
  EXPECT_EQ(checked->pins, std::vector<std::string>{"public.example:443:93.184.216.34"});

  auto allowed = std::make_shared<Config>();
  // An entry with a port allows only that port: 8080 passes, while the same host on the default
  // port is still refused.
  allowed->Upload.PrivateHostsAllowed = {"inside.example:8080"};
  config::Set(allowed);
  EXPECT_FALSE(ValidateAPIBase("http://inside.example:8080"));
  EXPECT_EQ(ValidateAPIBase("http://inside.example").message(), "不允许内网地址");
}

// A call succeeds only with a good HTTP status and a success flag that is true. Anything else must
// become an error with a message fit to show.
TEST_F(QuarnelDriverTest, ApiRepliesThatAreNotAnExplicitSuccessFail) {
  auto client = quarnelClient();
  ASSERT_TRUE(client.ok()) << client.error().message();
  const std::string path = "/api/v1/objects/url";
  struct Case {
    int status;
    std::string body, error;
  };
  // The service's own message wins when there is one, as with 401 and "expired"; otherwise the
  // status supplies the text. A missing flag counts as failure, and so does a true flag under
  // status 500. A body that is not a JSON object, even a valid list, is quoted in the error.
  const Case cases[] = {
      {200, R"({"success": false, "data": {"a": 1}})", "HTTP 200"},
      {200, R"({"data": {"url": "x"}})", "HTTP 200"},
      {200, R"({"success": false, "message": "对象不存在"})", "对象不存在"},
      {500, R"({"success": false})", "HTTP 500"},
      {500, R"({"success": true, "data": {}})", "HTTP 500"},
      {403, R"({"success": false})", "Token 无效或无权限"},
      {401, R"({"success": false, "message": "expired"})", "expired"},
      {502, "<html>bad gateway</html>", "栗羽云响应非 JSON（HTTP 502）: <html>bad gateway</html>"},
      {200, "[1, 2]", "栗羽云响应非 JSON（HTTP 200）: [1, 2]"},
  };
  for (const Case& c : cases) {
    host_.answer(path, reply(c.status, c.body));
    auto got = client->ObjectURL(ctx_, "42");
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error().message(), c.error) << c.body;
  }
  host_.answer(path, reply(200, R"({"success": true, "data": [1]})"));
  // Callers expect an object, so a list in data is wrapped under the key _list.
  EXPECT_EQ(*client->ObjectURL(ctx_, "42"), (Value{{"_list", Value::array({1})}}));
  // The id goes out as a JSON integer.
  EXPECT_EQ(host_.calls().back().body, (Value{{"id", 42}}));
  // A blank id is refused with its own message.
  EXPECT_EQ(client->ObjectURL(ctx_, " ").error().message(), "缺少 object_id");
}

TEST_F(QuarnelDriverTest, SlowRepliesEndAtTheCallersDeadline) {
  // The body is a valid success, so the call can only fail because of the delay: 1500 ms against a
  // deadline of 200 ms.
  host_.answer("/api/v1/buckets",
               FakeImageHost::Canned{200, R"({"success":true,"data":[]})",
                                     std::chrono::milliseconds(1500)});
  CallContext short_ctx;
  short_ctx.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  auto client = quarnelClient();
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->ListBuckets(short_ctx).ok());
}

TEST_F(QuarnelDriverTest, BucketsMatchByNameIdOrSlug) {
  // The entries differ in what they carry: id and name, id and slug, an id given as a string, or
  // only a name.
  const std::vector<Value> buckets = {Value{{"id", 12}, {"name", "pics"}},
                                      Value{{"id", 13}, {"slug", "Misc"}},
                                      Value{{"id", "9"}, {"name", ""}},
                                      Value{{"name", "Photos"}}};
  // Matching ignores case, but the result is the service's own spelling, because that is what
  // later requests must send.
  EXPECT_EQ(MatchBucketName("photos", buckets), "Photos");
  EXPECT_EQ(MatchBucketName("12", buckets), "pics");
  // This bucket has no name, so its slug is both matched and returned.
  EXPECT_EQ(MatchBucketName("misc", buckets), "Misc");
  EXPECT_EQ(MatchBucketName("9", buckets), "");
  EXPECT_EQ(MatchBucketName(" ", buckets), "");
  // False means no error: PICS from SetUp is found among the fake's buckets.
  EXPECT_FALSE(TestQuarnelConnection(ctx_));
  settings_.values["quarnel_bucket"] = "nope";
  EXPECT_EQ(TestQuarnelConnection(ctx_).message(), "存储桶「nope」不存在或无权访问");
  settings_.values["quarnel_api_token"] = "";
  EXPECT_EQ(TestQuarnelConnection(ctx_).message(), "请先填写 API Token");
}

// Follows one upload through Init, Chunk and Merge. The task made by Init remembers the owner, the
// issued address and the file name, and each later step is checked against it before anything
// reaches the service.
TEST_F(QuarnelDriverTest, UploadOpensRelaysAndCompletesWithStableAddresses) {
  auto started = init("photo.png", 64);
  ASSERT_TRUE(started.ok()) << started.error().message();
  // Index 1, because another request goes out before the init call. The bucket sent is pics,
  // although the setting says PICS.
  const Value init_body = host_.calls()[1].body;
  EXPECT_EQ(init_body["bucket"], "pics");
  EXPECT_EQ(init_body["hash_sha256"], "abcdef");
  EXPECT_EQ(init_body["content_type"], "image/png");
  const Value& target = started->Data["upload_urls"][0];
  EXPECT_EQ(target["headers"], (Value{{"Content-Type", "image/png"}}));
  EXPECT_EQ(target["expires_at"].get<int64_t>() - now(), 900);
  const std::string url = target["upload_url"];

  // Three refusals: an address other than the issued one, another member, and a part index other
  // than 0. The count below proves that none of them was relayed.
  EXPECT_EQ(driver_->Chunk(ctx_, 1, started->TaskID, 0, "bytes", url + "x").message(),
            "上传任务无效或已过期");
  EXPECT_EQ(driver_->Chunk(ctx_, 2, started->TaskID, 0, "bytes", url).message(),
            "上传任务无效或已过期");
  EXPECT_EQ(driver_->Chunk(ctx_, 1, started->TaskID, 1, "bytes", url).message(), "分片索引无效");
  EXPECT_EQ(host_.count("/put/up-1"), 0);
  EXPECT_FALSE(driver_->Chunk(ctx_, 1, started->TaskID, 0, "bytes", url));
  EXPECT_EQ(host_.putBody(), "bytes");

  EXPECT_EQ(driver_->Merge(ctx_, 2, started->TaskID, "", "").error().message(),
            "上传任务无效或已过期");
  // The name passed here does not replace the one given to Init; the result is still photo.png.
  auto merged = driver_->Merge(ctx_, 1, started->TaskID, "image.bin", "");
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  EXPECT_EQ(merged->AttachKey, "quarnel_42");
  EXPECT_EQ(merged->RemoteFileID, "42");
  EXPECT_EQ(merged->Filename, "photo.png");
  EXPECT_EQ(merged->Ext, "png");
  EXPECT_EQ(merged->PublicURL, "/attach/qn/quarnel_42");
  EXPECT_EQ(merged->ThumbURL, "/attach/qn/quarnel_42?thumb=1");
  // The storage path is made of bucket, object id and extension: pics, 42 and png.
  EXPECT_EQ(merged->StoragePath, "pics/42.png");
  // The task is gone once merged.
  EXPECT_FALSE(driver_->Merge(ctx_, 1, started->TaskID, "", "").ok());
}

TEST_F(QuarnelDriverTest, InitRefusals) {
  EXPECT_EQ(init("a.exe", 10).error().message(), "扩展名不允许");
  EXPECT_EQ(init("noext", 10).error().message(), "扩展名不允许");
  EXPECT_EQ(init("a.png", 0).error().message(), "文件大小无效或超限");
  // 10 MiB for files and 48 MiB for media. A pdf one byte above its limit is refused, while a
  // video of exactly 48 MiB passes, so the limit itself is allowed and the kind chooses which one
  // applies.
  settings_.values["quarnel_max_file_bytes"] = "10485760";
  settings_.values["local_media_max_bytes"] = "50331648";
  EXPECT_EQ(init("a.pdf", 10485761).error().message(), "文件大小无效或超限");
  EXPECT_TRUE(init("a.mp4", 50331648).ok());
  // Zero falls back to the default of 8 MiB, so 8388609 is one byte too many.
  settings_.values["quarnel_max_file_bytes"] = "0";
  EXPECT_EQ(init("a.pdf", 8388609).error().message(), "文件大小无效或超限");

  // The driver relays a single part only. When the service asks for two, the upload already opened
  // there must be aborted, which the last recorded call shows.
  host_.answer("/api/v1/upload/init",
               reply(200, R"({"success":true,"data":{"upload_id":"u9","part_count":2}})"));
  EXPECT_EQ(init("a.png", 10).error().message(),
            "文件超出栗羽云单次直传上限，请缩小文件或改用 R2");
  EXPECT_EQ(host_.calls().back().path, "/api/v1/upload/abort");
  host_.answer("/api/v1/upload/init", reply(200, R"({"success":true,"data":{}})"));
  EXPECT_EQ(init("a.png", 10).error().message(), "栗羽云 init 未返回 upload_id");

  // A driver not marked as verified refuses every Init, even with a token and bucket set.
  settings_.values["quarnel_verified"] = "0";
  EXPECT_EQ(init("a.png", 10).error().message(), "栗羽云未就绪（请配置 Token/存储桶并测通）");
}

TEST_F(QuarnelDriverTest, InstantUploadsAndCompletesNeedAnIntegerObjectID) {
  // The flag and the id both come as strings here and are still understood, thanks to the loose
  // readers.
  host_.answer("/api/v1/upload/init",
               reply(200, R"({"success":true,"data":{"instant":"yes","object_id":"77"}})"));
  auto instant = init("a.png", 10);
  ASSERT_TRUE(instant.ok()) << instant.error().message();
  EXPECT_TRUE(instant->Instant);
  EXPECT_EQ(instant->Attach->AttachKey, "quarnel_77");
  EXPECT_EQ(instant->Attach->PublicURL, "/attach/qn/quarnel_77");

  // The id becomes part of the attachment key and of its address, so only a plain whole number is
  // accepted: no path, null, negative number or digits followed by letters.
  for (const char* id : {R"("../x")", R"("")", "null", "-3", R"("12abc")"}) {
    host_.answer("/api/v1/upload/init",
                 reply(200, std::string(R"({"success":true,"data":{"instant":true,"object_id":)") +
                                id + "}}"));
    EXPECT_FALSE(init("a.png", 10).ok()) << id;
  }
  // Removes the canned answer, so the fake replies to init in its usual way again.
  host_.answer("/api/v1/upload/init", std::nullopt);
  auto started = init("a.png", 10);
  ASSERT_TRUE(started.ok());
  // The complete reply lacks object_id, so Merge has no key to build and must fail.
  host_.setCompleteData(Value{{"object_key", "k"}});
  EXPECT_FALSE(driver_->Merge(ctx_, 1, started->TaskID, "", "").ok());
  // A refused complete keeps the task for another try.
  host_.setCompleteData(Value{{"object_id", 5}, {"size", 10}});
  EXPECT_TRUE(driver_->Merge(ctx_, 1, started->TaskID, "", "").ok());
}

// Init only knows the declared 10 bytes. The limit is applied again to the size the service
// reports on completion, and the object is deleted there because no attachment will refer to it.
TEST_F(QuarnelDriverTest, CompletedObjectsAboveTheLimitAreDeleted) {
  auto started = init("a.png", 10);
  ASSERT_TRUE(started.ok());
  host_.setCompleteData(Value{{"object_id", 5}, {"size", 40000000}});
  EXPECT_EQ(driver_->Merge(ctx_, 1, started->TaskID, "", "").error().message(),
            "文件大小无效或超限");
  EXPECT_EQ(host_.calls().back().path, "/api/v1/objects/delete");
}

TEST_F(QuarnelDriverTest, TasksExpireAfterTwoHours) {
  auto started = init("a.png", 10);
  ASSERT_TRUE(started.ok());
  // Ages the tasks through a hook instead of waiting; an expired task gives the same message as an
  // unknown one.
  quarnelExpireTasksForTesting();
  EXPECT_EQ(driver_->Merge(ctx_, 1, started->TaskID, "", "").error().message(),
            "上传任务无效或已过期");
}

// Checks both edges of the cache time: one second before the end the entry still answers, and at
// the end the service is asked again.
TEST_F(QuarnelDriverTest, FreshLinksAreCachedForTheirLifetime) {
  int64_t clock = 1000;
  setClockForTesting([&clock] { return clock; });
  struct Case {
    Value expires_in;
    int64_t kept;
  };
  // The kept time is expires_in less 60 seconds, held between 120 and 1200: 900 gives 840, 100
  // would give 40 and is raised to 120, 7200 would give 7140 and is cut to 1200. Zero or a missing
  // value gives 540, as if 600 had been sent.
  const Case cases[] = {{900, 840}, {100, 120}, {0, 540}, {Value(), 540}, {7200, 1200}};
  int id = 1;
  for (const Case& c : cases) {
    Value links = {{"download_url", "https://dl.quarnel.com/dl/a.b.c"}};
    if (!c.expires_in.is_null()) links["expires_in"] = c.expires_in;
    host_.setObjectLinks(links);
    // A new id for each case, so an entry cached by the previous case cannot answer.
    const std::string object = std::to_string(id++);
    auto first = RefreshQuarnelURLs(ctx_, object);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->url, "https://dl.quarnel.com/dl/a.b.c");
    EXPECT_EQ(first->thumb, first->url);  // no thumbnail given
    const int calls = host_.count("/api/v1/objects/url");
    clock += c.kept - 1;
    RefreshQuarnelURLs(ctx_, object);
    EXPECT_EQ(host_.count("/api/v1/objects/url"), calls) << c.expires_in;
    clock += 1;
    RefreshQuarnelURLs(ctx_, object);
    EXPECT_EQ(host_.count("/api/v1/objects/url"), calls + 1) << c.expires_in;
  }
}

TEST_F(QuarnelDriverTest, SigningFallsBackToStoredAddressesWhenTheServiceFails) {
  AttachRecord record;
  record.RemoteFileID = "42";
  record.PublicURL = "/attach/qn/quarnel_42";
  record.ThumbURL = "https://thumbs.quarnelcdn.com/old.jpg";
  // While the service answers, its fresh thumbnail link wins over the stored one.
  EXPECT_EQ(SignQuarnelRecord(&record, true), "https://thumbs.quarnelcdn.com/t/42.jpg");
  // Without this the link fetched just above would be served from the cache and the failure would
  // go unnoticed.
  clearQuarnelURLCacheForTesting();
  host_.answer("/api/v1/objects/url", reply(500, "{}"));
  // The second argument selects the thumbnail; each variant falls back to its own stored address.
  EXPECT_EQ(SignQuarnelRecord(&record, true), "https://thumbs.quarnelcdn.com/old.jpg");
  EXPECT_EQ(SignQuarnelRecord(&record, false), "/attach/qn/quarnel_42");
  EXPECT_EQ(driver_->PublicURL(&record), "/attach/qn/quarnel_42");
}

}  // namespace
}  // namespace nb::attachdrv
