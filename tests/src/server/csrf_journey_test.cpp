// The CSRF token that pages carry, through the real executable: a fresh masked string on every
// page, accepted from a form field or a script's header, while a wrong or altered one is refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class CSRFJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // A post form with the given token in its `_csrf` field ("" leaves the field out).
  static Fields postForm(const std::string& title, const std::string& token) {
    Fields fields = {{"title", title},
                     {"body", "A body that is long enough to publish."},
                     {"board_id", "1"},
                     {"post_type", "text"}};
    if (!token.empty()) fields.emplace_back("_csrf", token);
    return fields;
  }
  int64_t postsTitled(const std::string& title) {
    return count("SELECT COUNT(*) FROM nb_posts WHERE title = '" + title + "'");
  }
};

TEST_F(CSRFJourney, PagesCarryAFreshMaskedTokenThatFormsAndScriptsSend) {
  Browser guest(port_);
  EXPECT_EQ(pageToken(guest.get("/").body), "");  // nothing to protect, nothing carried

  Browser alice(port_);
  ASSERT_GT(registerMember(alice, "alice_c"), 0);
  const std::string raw = alice.csrf();
  ASSERT_FALSE(raw.empty());
  const std::string first = pageToken(alice.get("/").body);
  const std::string second = pageToken(alice.get("/").body);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find(raw), std::string::npos);
  EXPECT_EQ(second.find(raw), std::string::npos);

  // A form posted with the token of the page.
  Value by_form = parsed(alice.postForm("/api/v1/post", postForm("Sent by form", first)));
  EXPECT_EQ(by_form.value("success", false), true) << by_form.dump();
  EXPECT_EQ(postsTitled("Sent by form"), 1);
  // A script's header with the token of another load of the page.
  HttpResult by_header = alice.request(
      "POST", "/api/v1/subscribe?board_id=1",
      {{"X-CSRF-Token", second}, {"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(parsed(by_header).value("success", false), true) << by_header.body;

  // Another member's page token, an altered one and a made-up one are all refused.
  Browser bob(port_);
  ASSERT_GT(registerMember(bob, "bob_c"), 0);
  std::string altered = first;
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  for (const std::string& wrong : {pageToken(bob.get("/").body), altered,
                                   std::string("0123456789abcdef0123456789abcdef")}) {
    Value refused = parsed(alice.postForm("/api/v1/post", postForm("Forged", wrong)));
    EXPECT_EQ(refused.value("error_code", 0), 403) << wrong;
  }
  EXPECT_EQ(postsTitled("Forged"), 0);
}

}  // namespace
}  // namespace nb::journey
