/*
 * Covers the version suffix on asset links, the filter on stored avatar paths and the shape of
 * random tokens. Asset links are resolved against the current directory, so that fixture works in
 * a temporary one holding a single stylesheet with a known modification time.
 */
#include "core/web/assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/web/token.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

class AssetURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nb-assets-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    fs::create_directories("static/css");
    std::ofstream("static/css/site.css") << "body{}";
    // The file clock need not share the Unix epoch, so the time is converted from system seconds;
    // the link is expected to show that same number.
    fs::last_write_time("static/css/site.css",
                        fs::file_time_type::clock::from_sys(
                            std::chrono::sys_seconds(std::chrono::seconds(1700000123))));
    SetAppVersion("2.186.2");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_cwd_;
};

TEST_F(AssetURLTest, Cases) {
  EXPECT_EQ(AssetURL("/static/css/site.css"), "/static/css/site.css?v=1700000123");
  EXPECT_EQ(AssetURL(" static/css/site.css "), "static/css/site.css?v=1700000123");
  EXPECT_EQ(AssetURL("/static/css/missing.css"), "/static/css/missing.css?v=2.186.2");
  // Without a regular file to take a time from, the suffix falls back to the version set in SetUp.
  EXPECT_EQ(AssetURL("/static/css"), "/static/css?v=2.186.2");  // a directory
  EXPECT_EQ(AssetURL("/"), "/?v=2.186.2");
  EXPECT_EQ(AssetURL("   "), "");
}

TEST(UserAvatarURLTest, Cases) {
  const std::string def = "/static/img/avatar-default.svg";
  struct Case {
    const char* stored;
    std::string want;
  };
  // A path is kept, after trimming, when it lies under /attach/ or /static/ and has no parent
  // steps; the rest give the default picture.
  const Case cases[] = {
      {"", def},
      {"default", def},
      {"DeFault", def},
      {"https://cdn.example.com/a.png", def},
      {"/static/../config.json", def},
      {"/attach/../../etc/passwd", def},
      {"/uploads/a.png", def},
      {"javascript:alert(1)", def},
      {"/attach/ab/cd.png", "/attach/ab/cd.png"},
      {"  /static/img/x.svg  ", "/static/img/x.svg"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserAvatarURL(c.stored), c.want) << c.stored;
}

TEST(RandomTokenTest, LengthAlphabetAndUniqueness) {
  // Each random byte becomes two hex digits, so 16 gives 32 characters and 0 gives an empty token.
  for (size_t n : {0u, 1u, 16u, 32u}) {
    const std::string token = RandomToken(n);
    EXPECT_EQ(token.size(), 2 * n);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  EXPECT_NE(RandomToken(32), RandomToken(32));
}

}  // namespace
}  // namespace nb
