// The icon and logo files through their handlers: uploads from the console, the files they
// leave in ./cache, and what /favicon.ico and /cache/logo/ then answer.
#include "admin/branding/branding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/db/settings.h"
#include "tests/src/admin/console/console_fixture.h"
#include "tests/src/platform/image/image_bytes.h"

namespace nb::console_test {
namespace {

namespace fs = std::filesystem;
namespace ib = image_bytes;

// Moves the process into an empty scratch folder for the length of a test, because the handlers
// look for static/ and cache/ relative to the working directory. The requests skip the server:
// upload() builds one with its form already parsed, favicon() and logoUpload() pass it to the
// admin handlers, and get() calls a public handler with no cookie.
class BrandingTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the directory changes, so whatever it opens by a relative
    // path still resolves from the original directory. It also issues admin_, which upload()
    // needs.
    ConsoleTest::SetUp();
    old_cwd_ = fs::current_path();
    // The process id keeps test processes running at the same time apart; the remove_all below
    // clears what an earlier run with the same id may have left.
    work_ = fs::temp_directory_path() / ("nb-branding-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_ / "static");
    fs::current_path(work_);
  }
  void TearDown() override {
    // Step out of the folder before deleting it, and before the base class tears down, so no later
    // code runs in a directory that is gone.
    fs::current_path(old_cwd_);
    fs::remove_all(work_);
    ConsoleTest::TearDown();
  }

  static void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the next request reads them. Binary mode keeps image bytes from being altered.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    // A folder that was never created counts as empty, so a test can check that nothing was
    // written without caring whether the handler made the folder.
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // directory_iterator gives no fixed order; sorting lets tests compare the result with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Builds the request as it stands after multipart parsing: the fields and the file go in through
  // setParsedForm, so no body is encoded and the boundary is nominal. With with_token false the
  // form lacks _csrf, which is how the 403 cases are made.
  http::Request upload(const std::string& path, const std::string& field,
                       const std::string& filename, const std::string& bytes,
                       http::Values values = {}, bool with_token = true) {
    http::Request req = build("POST", path, {}, cookieOf(admin_));
    if (with_token) values["_csrf"] = {admin_->CSRF};
    http::FilePart part;
    part.field = field;
    part.filename = filename;
    part.size = static_cast<int64_t>(bytes.size());
    part.data = bytes;
    req.headers.set("Content-Type", "multipart/form-data; boundary=x");
    // Declares a body somewhat larger than the file, as multipart framing would make it.
    req.body_bytes = bytes.size() + 200;
    req.setParsedForm(std::move(values), {part}, false);
    return req;
  }
  Reply favicon(http::Request req) {
    Reply reply;
    routeAdminFaviconAPI(*app_, req, reply.res);
    // The false argument stops the parser from throwing, so a body that is not JSON gives a
    // discarded value instead.
    reply.body = Value::parse(reply.res.body, nullptr, false);
    return reply;
  }
  Reply logoUpload(http::Request req) {
    Reply reply;
    apiAdminLogoUpload(*app_, req, reply.res);
    reply.body = Value::parse(reply.res.body, nullptr, false);
    return reply;
  }
  http::Response get(void (*handler)(App&, http::Request&, http::Response&),
                     const std::string& path, const std::string& method = "GET") {
    http::Request req = build(method, path, {}, "");
    http::Response res;
    handler(*app_, req, res);
    return res;
  }
  // The bytes a file answer or an in-memory answer carries.
  static std::string bytesOf(const http::Response& res) {
    // An answer either names a file to send or holds its bytes in body; reading the named file
    // lets both kinds be compared with the image that was uploaded.
    if (!res.file) return res.body;
    std::ifstream in(res.file->path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path old_cwd_, work_;
};

TEST_F(BrandingTest, FaviconFallsBackThroughTheShippedIconsToABuiltInImage) {
  http::Response res = get(ServeFavicon, "/favicon.ico");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "image/png");
  // static/ exists but is empty here and no icon has been uploaded, so the built-in image is what
  // remains.
  EXPECT_EQ(res.body, branding_detail::builtinFaviconPNG());
  EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.headers.get("Cache-Control"), "public, max-age=3600");

  writeFile("static/favicon-32.png", ib::png(32, 32));
  EXPECT_EQ(get(ServeFavicon, "/favicon.ico").body, ib::png(32, 32));
  // The content decides, not the extension: this file is passed over and the PNG written above
  // still answers. Once the same name holds a real icon, it wins over the PNG.
  writeFile("static/favicon.ico", "not an icon");
  EXPECT_EQ(get(ServeFavicon, "/favicon.ico").headers.get("Content-Type"), "image/png");
  writeFile("static/favicon.ico", ib::ico({{16, 16}}));
  res = get(ServeFavicon, "/favicon.ico", "HEAD");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "image/x-icon");

  res = get(ServeFavicon, "/favicon.ico", "POST");
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.headers.get("Allow"), "GET, HEAD");

  // A custom icon whose file went missing is skipped, never served half.
  ASSERT_FALSE(UpsertSetting("favicon_url", "/cache/favicon/favicon_9.png"));
  EXPECT_EQ(get(ServeFavicon, "/favicon.ico").headers.get("Content-Type"), "image/x-icon");
  // Now the custom file exists but holds SVG text under a .png name. It is passed over as well,
  // and the shipped .ico answers.
  writeFile("cache/favicon/favicon_9.png", "<svg/>");
  EXPECT_EQ(get(ServeFavicon, "/favicon.ico").headers.get("Content-Type"), "image/x-icon");
}

TEST_F(BrandingTest, FaviconUploadReplacesAndClearRestores) {
  // The two uploads use different routes and field names on purpose: the v1 path with a trailing
  // slash and favicon_file here, the path without a version and favicon below. Both must work.
  Reply up = favicon(upload("/api/v1/admin/favicon/", "favicon_file", "a.png", ib::png(32, 32)));
  ASSERT_TRUE(up.ok()) << up.body.dump();
  EXPECT_EQ(up.message(), "图标已更新");
  EXPECT_EQ(up.body["data"]["custom"], true);
  EXPECT_EQ(up.body["data"]["type"], "image/png");
  const std::string first = up.body["data"]["url"];
  ASSERT_EQ(filesIn("cache/favicon").size(), 1u);
  http::Response served = get(ServeFavicon, "/favicon.ico");
  EXPECT_EQ(served.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(served.body, ib::png(32, 32));

  up = favicon(upload("/api/admin/favicon", "favicon", "b.ico", ib::ico({{48, 48}})));
  ASSERT_TRUE(up.ok()) << up.body.dump();
  // A replacement gets a new address, so a page that links to it does not keep pointing at the
  // earlier icon.
  EXPECT_NE(up.body["data"]["url"], first);
  const auto names = filesIn("cache/favicon");
  ASSERT_EQ(names.size(), 1u);  // the earlier icon is gone
  EXPECT_NE(names[0].find(".ico"), std::string::npos);

  Reply cleared = favicon(build("POST", "/api/v1/admin/favicon/clear",
                                {{"_csrf", {admin_->CSRF}}}, cookieOf(admin_)));
  ASSERT_TRUE(cleared.ok()) << cleared.body.dump();
  EXPECT_EQ(cleared.body["data"]["custom"], false);
  EXPECT_TRUE(filesIn("cache/favicon").empty());
  const std::vector<std::string> logged = acts();
  // The audit folder starts empty for each test, so these counts are exact: two uploads and one
  // clear.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "api:favicon-upload"), 2);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "api:favicon-clear"), 1);
}

TEST_F(BrandingTest, FaviconUploadRefusals) {
  EXPECT_EQ(favicon(upload("/api/v1/admin/favicon", "favicon_file", "a.png", ib::png(32, 32), {},
                           false)).code(), 403);
  // The name says .ico but the bytes are SVG, so a check of the extension alone would let this
  // through.
  Reply svg = favicon(upload("/api/v1/admin/favicon", "favicon_file", "a.ico",
                             "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
  EXPECT_EQ(svg.code(), 400);
  EXPECT_EQ(svg.message(), "仅支持 ICO、PNG、JPG、GIF、WEBP 格式的图标（不支持 SVG）");
  EXPECT_EQ(favicon(upload("/api/v1/admin/favicon", "other", "a.png", ib::png(32, 32))).code(),
            400);
  EXPECT_EQ(favicon(build("GET", "/api/v1/admin/favicon", {}, cookieOf(admin_))).code(), 405);
  EXPECT_EQ(favicon(upload("/api/admin/favicon/more", "favicon", "a.png", ib::png(32, 32))).code(),
            404);
  Reply anonymous;
  http::Request req = build("POST", "/api/v1/admin/favicon", {}, "");
  // This request has neither cookie nor token and gets 401 rather than 403, so the session is
  // checked before the token.
  routeAdminFaviconAPI(*app_, req, anonymous.res);
  EXPECT_EQ(Value::parse(anonymous.res.body).value("error_code", 0), 401);
  EXPECT_TRUE(filesIn("cache/favicon").empty());
}

TEST_F(BrandingTest, LogoUploadWritesOneFilePerSurface) {
  // No surface is given, so the file belongs to the site; the upper-case extension is accepted and
  // stored in lower case.
  Reply up = logoUpload(upload("/api/v1/admin/logo-upload", "logo", "logo.PNG", ib::png(200, 60)));
  ASSERT_TRUE(up.ok()) << up.body.dump();
  EXPECT_EQ(up.body["data"]["url"], "/cache/logo/site_logo.png");
  EXPECT_EQ(filesIn("cache/logo"), std::vector<std::string>{"site_logo.png"});

  up = logoUpload(upload("/api/v1/admin/logo-upload", "logo", "x.jpg", ib::jpeg(200, 60),
                         {{"surface", {"USER"}}}));
  ASSERT_TRUE(up.ok()) << up.body.dump();
  EXPECT_EQ(up.body["data"]["surface"], "user");
  up = logoUpload(upload("/api/v1/admin/logo-upload", "logo", "x.jpg", ib::jpeg(200, 60)));
  ASSERT_TRUE(up.ok());
  // The site logo went from .png to .jpg, and the old file had to go even though the new one has
  // another name. The user logo, sent as surface USER, is untouched.
  EXPECT_EQ(filesIn("cache/logo"), (std::vector<std::string>{"site_logo.jpg", "user_logo.jpg"}));

  http::Response served = get(serveSiteLogo, "/cache/logo/site_logo.jpg");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(bytesOf(served), ib::jpeg(200, 60));
  // site_logo.png was replaced above, so its old address must answer 404 like the names that are
  // not logos.
  for (const char* path : {"/cache/logo/site_logo.exe", "/cache/logo/readme.png", "/cache/logo/",
                           "/cache/logo/site_logo.png", "/cache/logo/../favicon/x.png"}) {
    http::Response res = get(serveSiteLogo, path);
    EXPECT_EQ(res.status, 404) << path;
  }
}

TEST_F(BrandingTest, LogoUploadRefusals) {
  // Each case pairs a file with the key of the message it must get. The first has good PNG bytes
  // under a refused extension, the second a good extension over SVG bytes, so both checks are
  // needed. The last is 2 * 1024 * 1024 + 1 = 2097153 bytes; it is no image either, yet gets the
  // size message, so size is checked before content.
  struct Case {
    const char* filename;
    std::string bytes;
    const char* key;
  } cases[] = {
      {"logo.svg", ib::png(10, 10), "api.t082"},
      {"logo.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>", "api.t085"},
      {"logo.png", "GIF89a", "api.t085"},                // too short to hold a size
      {"logo.png", ib::png(9000, 10), "api.t085"},        // beyond any sensible logo
      {"logo.png", "", "api.t084"},
      {"logo.png", std::string(2097153, 'a'), "api.t080"},
  };
  for (const Case& c : cases) {
    Reply r = logoUpload(upload("/api/v1/admin/logo-upload", "logo", c.filename, c.bytes));
    EXPECT_EQ(r.message(), en(c.key)) << c.filename << " " << c.bytes.substr(0, 20);
  }
  EXPECT_EQ(logoUpload(upload("/api/v1/admin/logo-upload", "logo", "a.png", ib::png(9, 9), {},
                              false)).code(), 403);
  EXPECT_TRUE(filesIn("cache/logo").empty());
}

TEST_F(BrandingTest, SavingTheLogosKeepsOnlyFilesInUse) {
  ASSERT_TRUE(logoUpload(upload("/api/v1/admin/logo-upload", "logo", "a.png", ib::png(90, 30))).ok());
  ASSERT_TRUE(logoUpload(upload("/api/v1/admin/logo-upload", "logo", "a.png", ib::png(90, 30),
                                {{"surface", {"user"}}})).ok());
  Reply saved = api("logo", {{"logo_type", {"image"}},
                             {"logo", {"/cache/logo/site_logo.png"}},
                             {"logo_icon_size", {"99"}},
                             {"user_logo_type", {"image"}},
                             {"user_logo", {"/cache/logo/user_logo.png"}}});
  ASSERT_TRUE(saved.ok()) << saved.body.dump();
  // The submitted 99 is brought down to 48 and saved, not refused.
  EXPECT_EQ(setting("logo_icon_size"), "48");
  EXPECT_EQ(filesIn("cache/logo"), (std::vector<std::string>{"site_logo.png", "user_logo.png"}));

  saved = api("logo", {{"logo_type", {"image"}},
                       {"logo", {"/cache/logo/site_logo.png"}},
                       {"user_logo_type", {"image"}},
                       {"user_logo", {"//cdn.example.com/m.png"}}});
  ASSERT_TRUE(saved.ok()) << saved.body.dump();
  // An address that starts with two slashes is stored with https in front. Since the user logo now
  // lives elsewhere, user_logo.png is no longer in use and is deleted.
  EXPECT_EQ(setting("user_logo"), "https://cdn.example.com/m.png");
  EXPECT_EQ(filesIn("cache/logo"), std::vector<std::string>{"site_logo.png"});

  // The surfaces are handled in turn, site first. The 70-character text is cut to 64 and stored,
  // then the user logo is refused, so a 400 here does not mean that nothing changed. With the site
  // logo now text, site_logo.png goes too.
  saved = api("logo", {{"logo_type", {"text"}}, {"logo", {std::string(70, 'x')}},
                       {"user_logo_type", {"image"}}, {"user_logo", {"/static/x.png"}}});
  EXPECT_EQ(saved.code(), 400);
  EXPECT_EQ(saved.message(), en("admin_appearance.s088"));
  EXPECT_EQ(setting("logo"), std::string(64, 'x'));  // the site surface was already stored
  EXPECT_TRUE(filesIn("cache/logo").empty());
  EXPECT_EQ(api("logo", {{"logo_type", {"image"}}, {"logo", {"javascript:x"}}}).message(),
            en("admin_appearance.s087"));
}

}  // namespace
}  // namespace nb::console_test
