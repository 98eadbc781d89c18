// An operator dresses the site through the real executable: uploads a logo and an icon, adds a
// navigation entry and an ad from the console, and a visitor's home page shows all of them; the
// ad's click path redirects to the ad's stored link.
#include <gtest/gtest.h>

#include <string>

#include "tests/src/platform/image/image_bytes.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class PresentationJourney : public RunningSite {
 protected:
  // A fatal failure inside a called function only returns from that function, so both calls are
  // wrapped: if the base set-up fails, this one stops before start().
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

TEST_F(PresentationJourney, LogoIconAndAdReachTheHomePage) {
  Browser op(port_);
  // The token goes into the `_csrf` field of each console post below, so an empty one ends the
  // test here.
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());

  // Kept in a variable because the bytes served to the visitor are compared with it at the end.
  const std::string logo = image_bytes::png(120, 40);
  Value up = parsed(op.postFile("/api/v1/admin/logo-upload", {{"_csrf", token}}, "logo",
                                "brand.png", logo));
  ASSERT_EQ(up.value("success", false), true) << up.dump();
  // The logo takes two posts: the upload answers with a URL, and this one saves that URL as the
  // image logo. The icon below needs only its upload.
  Value saved = parsed(op.postForm("/api/v1/admin/logo", {{"_csrf", token},
                                                          {"logo_type", "image"},
                                                          {"logo", up["data"].value("url", "")}}));
  ASSERT_EQ(saved.value("success", false), true) << saved.dump();
  Value icon = parsed(op.postFile("/api/v1/admin/favicon", {{"_csrf", token}}, "favicon_file",
                                  "i.png", image_bytes::png(32, 32)));
  ASSERT_EQ(icon.value("success", false), true) << icon.dump();

  Value entry = parsed(op.postForm("/api/v1/admin/nav", {{"_csrf", token},
                                                         {"op", "create"},
                                                         {"title", "Harbour guide"},
                                                         {"url", "/tag/harbour"}}));
  ASSERT_EQ(entry.value("success", false), true) << entry.dump();
  Value ad = parsed(op.postForm("/api/v1/admin/ads", {{"_csrf", token},
                                                      {"op", "create"},
                                                      {"title", "Harbour tours"},
                                                      {"slot_key", "feed_aside_card"},
                                                      {"media_type", "text"},
                                                      {"text_body", "Sail with us"},
                                                      {"link_url", "https://tours.example.com/"}}));
  ASSERT_EQ(ad.value("success", false), true) << ad.dump();

  // A second Browser, apart from the operator's, so the page is fetched as a visitor gets it.
  Browser visitor(port_);
  HttpResult home = visitor.get("/");
  ASSERT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("src=\"/cache/logo/site_logo.png\""), std::string::npos);
  // Matched only up to `v=`, so the test does not depend on the value that follows.
  EXPECT_NE(home.body.find("/favicon.ico?v="), std::string::npos);
  EXPECT_NE(home.body.find("href=\"/tag/harbour\""), std::string::npos);
  EXPECT_NE(home.body.find("Harbour guide"), std::string::npos);
  EXPECT_NE(home.body.find("Sail with us"), std::string::npos);
  const size_t at = home.body.find("href=\"/r/ad/");
  // Must hold before the next line, where npos + 6 would wrap round to 5 and cut out unrelated
  // text.
  ASSERT_NE(at, std::string::npos);
  // Skips the six characters of `href="` and stops before the closing quote. For `href="/r/ad/7"`
  // found at 100, the path starts at 106, the quote is at 113, and the length is 113 - 100 - 6 =
  // 7.
  const std::string click = home.body.substr(at + 6, home.body.find('"', at + 6) - at - 6);

  EXPECT_EQ(visitor.get("/cache/logo/site_logo.png").body, logo);
  HttpResult fav = visitor.get("/favicon.ico");
  EXPECT_EQ(fav.status, 200);
  EXPECT_EQ(fav.body, image_bytes::png(32, 32));
  // The client has to hand back the redirect itself, not follow it, for the status and Location to
  // be checked.
  HttpResult redirect = visitor.get(click);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), "https://tours.example.com/");
}

}  // namespace
}  // namespace nb::journey
