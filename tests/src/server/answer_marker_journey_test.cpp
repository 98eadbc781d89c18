// Pages are made with a marker where the reader's CSRF token goes and the server puts the token
// in as the answer leaves. Through the real executable: a member who writes the marker (in the
// form a test build can know) into a title or a comment never makes it the reader's token, in
// a plain answer or a gzip one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/src/platform/http/gunzip.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

constexpr const char* kMarkerHex = "0123456789abcdef0123456789abcdef";

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class AnswerMarkerJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    for (const char* name : {"writer", "reader"}) {
      ASSERT_NO_FATAL_FAILURE(addMember(name));
      exec(std::string("INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at) "
                       "SELECT 'user', id, SHA2('sid-") + name + "', 256), 'csrf-" + name +
           "', username, UNIX_TIMESTAMP() + 3600 FROM nb_users WHERE username = '" + name + "'");
    }
    // The server reads the test marker when it starts; the process's later tests get their own.
    ::setenv("NIMBORA_TEST_MARKER_HEX", kMarkerHex, 1);
    start();
    ::unsetenv("NIMBORA_TEST_MARKER_HEX");
    writer_ = signedIn("writer");
    reader_ = signedIn("reader");
  }

  std::unique_ptr<Browser> signedIn(const std::string& name) {
    auto browser = std::make_unique<Browser>(port_);
    browser->setCookie("nb_user_sid", "sid-" + name);
    EXPECT_TRUE(browser->session().value("logged_in", false)) << name;
    return browser;
  }

  std::unique_ptr<Browser> writer_, reader_;
};

TEST_F(AnswerMarkerJourney, AMembersTextNeverBecomesTheReadersToken) {
  const std::string hex = kMarkerHex;
  // The member slot's marker, and the same digits as bare text.
  const std::string markers = "<nb:" + hex + "0> and " + hex + "0";
  Value post = writer_->api("/api/v1/post", {{"title", "Tides " + markers},
                                             {"body", "A body long enough to be a post: " + markers},
                                             {"board_id", "1"},
                                             {"post_type", "text"}});
  ASSERT_TRUE(post.value("success", false)) << post.dump();
  const std::string post_id = std::to_string(post["data"].value("id", int64_t{0}));
  for (const std::string& body : {"In **Markdown**: " + markers,
                                  "<p>In HTML: " + markers + "</p>",
                                  "<p title=\"" + markers + "\">In an attribute</p>"}) {
    Value comment = writer_->api("/api/v1/comment",
                                 {{"post_id", post_id}, {"parent_id", "0"}, {"body", body}});
    ASSERT_TRUE(comment.value("success", false)) << comment.dump();
  }

  // The thread's address with its title's words, where its bare number sends a reader.
  std::string thread = "/topic/" + post_id;
  if (HttpResult moved = reader_->get(thread); moved.status == 301) {
    thread = moved.header("Location");
  }
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    HttpResult res = gzip ? reader_->request("GET", thread, {{"Accept-Encoding", "gzip"}})
                          : reader_->get(thread);
    ASSERT_EQ(res.status, 200);
    ASSERT_EQ(res.headers.get("Content-Encoding"), gzip ? "gzip" : "");
    const std::string page = gzip ? http::zlibGunzip(res.body) : res.body;
    const std::string token = pageToken(page);
    ASSERT_FALSE(token.empty()) << page;
    // The token stands only where the page's own templates put it: the page's meta tag.
    EXPECT_EQ(occurrences(page, token), 1);
    // The members' texts are shown as written.
    EXPECT_GE(occurrences(page, hex + "0"), 5);
    EXPECT_GE(occurrences(page, "&lt;nb:" + hex + "0&gt;"), 2);
  }
}

}  // namespace
}  // namespace nb::journey
