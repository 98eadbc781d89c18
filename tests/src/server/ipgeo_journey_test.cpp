// Through the real executable: start-up opens the IP-region database, the console's member list
// shows a member's sign-in place, and the IP-database page and its endpoints keep their gates
// (session, method, CSRF token) and refuse bad input.
#include <gtest/gtest.h>

#include <string>

#include "tests/src/ipgeo/fixtures.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

// Adds no SetUp of its own, so the test must place the database file and open registration itself
// before it calls start().
class IPGeoJourney : public RunningSite {};

TEST_F(IPGeoJourney, SignInPlacesAndTheDatabasePage) {
  NB_REQUIRE_IPGEO_FIXTURES(fixtures);
  fs::create_directories(dir_ / "data/ip2region");
  // Only the v4 file is put in place, which is why the status further down reports v4 as existing
  // and v6 as not. The directory is made first because copy_file does not create it.
  fs::copy_file(fixtures + "/ip2region_v4_struct3.xdb", dir_ / "data/ip2region/ip2region_v4.xdb");
  exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
  ASSERT_NO_FATAL_FAILURE(start());

  Browser visitor(port_);
  EXPECT_EQ(parsed(visitor.get("/admin/ipgeo-status")).value("error_code", 0), 401);

  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());

  Browser member(port_);
  const int64_t id = registerMember(member, "wanderer");
  ASSERT_GT(id, 0);
  // The address is written straight to the row, after registration and before the list is fetched,
  // so the page has a public address to look up whatever address the test's own client has.
  exec("UPDATE nb_users SET last_login_ip = '8.8.8.8', last_login_at = 1700000000 WHERE id = " +
       std::to_string(id));
  HttpResult users = op.get("/admin/users");
  EXPECT_EQ(users.status, 200);
  EXPECT_NE(users.body.find("United States"), std::string::npos);

  HttpResult page = op.get("/admin/ipgeo-upgrade");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("data-ipgeo-page"), std::string::npos);
  EXPECT_NE(page.body.find("admin_ipgeo.js"), std::string::npos);

  Value status = parsed(op.get("/admin/ipgeo-status"));
  ASSERT_EQ(status.value("success", false), true) << status.dump();
  EXPECT_EQ(status["data"]["v4"]["exists"], true);
  EXPECT_EQ(status["data"]["v4"]["path"], "data/ip2region/ip2region_v4.xdb");
  EXPECT_EQ(status["data"]["v6"]["exists"], false);
  EXPECT_EQ(status["data"]["download"]["state"], "idle");

  EXPECT_EQ(op.get("/admin/ipgeo-download").status, 405);
  // Each refused request breaks one rule only: this one has a valid kind but no token, and the
  // next has the token but an unknown kind. That ties 403 to the token and 400 to the kind.
  HttpResult no_token = op.postForm("/admin/ipgeo-download", {{"kind", "v4"}});
  EXPECT_EQ(parsed(no_token).value("error_code", 0), 403);
  Value bad_kind = parsed(op.postForm("/admin/ipgeo-download", {{"kind", "v5"}, {"_csrf", token}}));
  EXPECT_EQ(bad_kind.value("error_code", 0), 400);
  EXPECT_EQ(bad_kind.value("message", ""), "kind 无效");
  // Dismissing when no download has run is still answered normally, with the state left idle.
  Value dismissed =
      parsed(op.postForm("/admin/ipgeo-download-dismiss", {{"_csrf", token}}));
  EXPECT_EQ(dismissed["data"]["download"]["state"], "idle");
  // The refused requests above must not have started a download, so this endpoint still reports
  // idle.
  Value progress = parsed(op.get("/admin/ipgeo-download-status"));
  EXPECT_EQ(progress["data"]["download"]["state"], "idle");
}

}  // namespace
}  // namespace nb::journey
