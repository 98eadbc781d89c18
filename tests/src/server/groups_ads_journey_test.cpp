// The console's groups and ads screens through the real executable: a permission taken from a
// group refuses its member's next request and giving it back allows the one after; an ad made
// in the console shows on the next home page and its click path redirects to its link.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// These are the keys savePerms puts in its form. A permission missing from this list would not be
// sent at all, neither on nor off, so the list has to follow the catalogue.
const char* const kPermKeys[] = {
    "post.create",  "comment.create", "vote.cast",     "report.create", "subscribe.manage",
    "block.manage", "profile.edit",   "attach.upload", "dist.sync",     "dist.export"};

class GroupsAdsJourney : public RunningSite {
 protected:
  // A fatal assertion leaves only the function it stands in, so each step that may fail is wrapped
  // to stop SetUp as well. The setting is written before start(), so the server comes up with
  // registration already open for registerMember.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Every catalogue permission of the group on, but `without`.
  Value savePerms(Browser& op, const std::string& token, int64_t gid, const std::string& without) {
    Fields form = {{"_csrf", token}, {"gid", std::to_string(gid)}};
    for (const char* key : kPermKeys) {
      // The comparison is by text, since one side is a std::string. With "subscribe.manage" the
      // form carries perm_subscribe.manage=0 and 1 for the other nine. An empty `without` equals
      // no key, so all ten go out as 1, which is how the test gives the permission back. A
      // misspelt key would do the same and take nothing away.
      form.emplace_back(std::string("perm_") + key, key == without ? "0" : "1");
    }
    return parsed(op.postForm("/api/v1/admin/group/perms", form));
  }
};

TEST_F(GroupsAdsJourney, APermissionTakenFromAGroupHoldsFromTheMembersNextRequest) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  Browser member(port_);
  const int64_t id = registerMember(member, "deckhand");
  ASSERT_GT(id, 0);
  const int64_t gid = count("SELECT gid FROM nb_users WHERE id = " + std::to_string(id));
  // The disabling form and the matrix check further down write group 2 as a literal, so the member
  // must really be in it.
  ASSERT_EQ(gid, 2);
  // Each call sends a new request from the same Browser, so a changed answer comes from the
  // group's change and not from a new sign-in.
  auto subscribe = [&] { return member.api("/api/v1/subscribe", {{"board_id", "1"}}); };
  // Success before anything is taken away shows that the later 403 is due to the permission.
  ASSERT_EQ(subscribe().value("success", false), true);

  Value taken = savePerms(op, token, gid, "subscribe.manage");
  ASSERT_EQ(taken.value("success", false), true) << taken.dump();
  Value refused = subscribe();
  // The default is the value that fails the check: true here and false where success is expected,
  // so an answer without the field cannot pass.
  EXPECT_EQ(refused.value("success", true), false);
  EXPECT_EQ(refused.value("error_code", 0), 403) << refused.dump();

  Value given = savePerms(op, token, gid, "");
  ASSERT_EQ(given.value("success", false), true) << given.dump();
  EXPECT_EQ(subscribe().value("success", false), true);

  // The groups screen shows the matrix; a disabled group grants nothing at once.
  HttpResult page = op.get("/admin/groups");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"group-perms-2\""), std::string::npos);
  // The group has all its permissions back at this point, so the 403 that follows can only come
  // from status 0.
  Value off = parsed(op.postForm("/api/v1/admin/group", {{"_csrf", token},
                                                         {"gid", "2"},
                                                         {"group_name", "Members"},
                                                         {"status", "0"},
                                                         {"is_default", "1"}}));
  ASSERT_EQ(off.value("success", false), true) << off.dump();
  EXPECT_EQ(subscribe().value("error_code", 0), 403);
}

TEST_F(GroupsAdsJourney, AnAdMadeInTheConsoleShowsOnTheHomePageAndItsClickRedirects) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  Browser visitor(port_);
  HttpResult before = visitor.get("/");  // the served bundle, still without the ad
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body.find("Sail with us"), std::string::npos);

  Value made =
      parsed(op.postForm("/api/v1/admin/ads", {{"_csrf", token},
                                               {"op", "create"},
                                               {"title", "Harbour tours"},
                                               {"slot_key", "feed_aside_card"},
                                               {"media_type", "text"},
                                               {"text_body", "Sail with us"},
                                               {"link_url", "https://tours.example.com/"}}));
  ASSERT_EQ(made.value("success", false), true) << made.dump();
  // An ad with id 7 gives /r/ad/7. A missing id would give /r/ad/0, and the href check below would
  // fail.
  const std::string click = "/r/ad/" + std::to_string(made["data"].value("id", int64_t{0}));

  HttpResult home = visitor.get("/");
  ASSERT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("Sail with us"), std::string::npos);
  // The closing quote keeps /r/ad/1 from matching /r/ad/12.
  EXPECT_NE(home.body.find("href=\"" + click + "\""), std::string::npos);
  HttpResult redirect = visitor.get(click);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), "https://tours.example.com/");
  // The click is written by the writer moments later.
  int64_t clicks = 0;
  // Polls up to 100 times, 100 ms apart, and stops at the first count that is not zero. The query
  // needs no WHERE because this test's ad is the only row. If the click never arrives, clicks
  // stays 0 and the check below reports it.
  for (int tries = 0; tries < 100 && (clicks = count("SELECT clicks FROM nb_ad_creatives")) == 0;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(clicks, 1);

  HttpResult screen = op.get("/admin/ads");
  ASSERT_EQ(screen.status, 200);
  EXPECT_NE(screen.body.find("Harbour tours"), std::string::npos);

  // Refused HTML never reaches the table; switching the ad off takes it off the next page.
  Value refused =
      parsed(op.postForm("/api/v1/admin/ads", {{"_csrf", token},
                                               {"op", "create"},
                                               {"title", "Bad"},
                                               {"slot_key", "feed_aside_card"},
                                               {"media_type", "html"},
                                               {"html_body", "<img src=x onerror=alert(1)>"}}));
  EXPECT_EQ(refused.value("error_code", 0), 400);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_ad_creatives"), 1);
  // This switches off the whole slot, not the single ad, and the ad's click path must then answer
  // 404 as well.
  Value off = parsed(op.postForm(
      "/api/v1/admin/ads",
      {{"_csrf", token}, {"op", "slot_status"}, {"slot_key", "feed_aside_card"}, {"status", "0"}}));
  ASSERT_EQ(off.value("success", false), true) << off.dump();
  EXPECT_EQ(visitor.get("/").body.find("Sail with us"), std::string::npos);
  EXPECT_EQ(visitor.get(click).status, 404);
}

}  // namespace
}  // namespace nb::journey
