// A member's road through the real executable: registration, posting, another member's
// comment, vote, favorite, subscription and report, the member centre, deletion and sign-out;
// and the refusals of a missing CSRF token and of a banned member.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Fixture for journeys against a live server process. Tests act through Browser objects, then read
// the database with row, rows and count to see what was really stored. Several checks count a
// whole table without a WHERE, so they depend on each test starting from tables that hold no
// posts, votes, reports or attachments.
class MemberJourney : public RunningSite {
 protected:
  // Both set-up calls are wrapped because a failed ASSERT inside a called function leaves only
  // that function; without the wrapper the test would go on with no server. The rows are written
  // before start(), so the process comes up with registration open and the second board in place.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    // An UPDATE changes nothing when its row is absent, so this relies on the base set-up having
    // created the register_open setting.
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    // The id is fixed because the journey later subscribes to board 2 by number. Registration
    // already subscribes a member to the lounge, so a subscription made on request needs a
    // different board to be visible.
    exec(
        "INSERT INTO nb_boards (id, category_id, slug, name, description, status, sort_order) "
        "VALUES (2, 1, 'workshop', 'Workshop', '', 1, 20)");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Registers and signs in through the API; the member's id, 0 on failure.
  int64_t registerMember(Browser& browser, const std::string& name, const std::string& password) {
    // The captcha fields come first and the form fields are appended to them, so one request
    // carries both. Each call solves its own captcha.
    Fields fields = browser.solvedCaptcha();
    fields.insert(fields.end(), {{"username", name},
                                 {"email", name + "@example.com"},
                                 {"password", password},
                                 {"password_confirm", password},
                                 {"conduct", "1"}});
    // The last argument, false, leaves the CSRF token out: the request succeeds without one,
    // unlike posting, where the same omission is answered with 403.
    Value answer = browser.api("/api/v1/register", fields, false);
    // The checks here are EXPECT because an ASSERT cannot be used in a function that returns a
    // value. Callers therefore assert that the returned id is above 0 before they build on it.
    EXPECT_EQ(answer.value("success", false), true) << answer.dump();
    EXPECT_EQ(answer.value("message", ""), "Registration complete.");
    EXPECT_FALSE(browser.cookie("nb_user_sid").empty());
    Value session = browser.session();
    // The fallback passed to value() is the answer that fails the check, so a missing key cannot
    // pass for a correct one. The same habit runs through the tests: false where true is expected,
    // true where false is.
    EXPECT_EQ(session.value("logged_in", false), true) << session.dump();
    EXPECT_FALSE(browser.csrf().empty());
    const int64_t id = answer["data"].value("id", int64_t{0});
    // The two fallbacks differ on purpose: with 0 for the registration id and -1 for the
    // session's, two missing ids compare as 0 against -1 and the check fails.
    EXPECT_EQ(session.value("user_id", int64_t{-1}), id);
    return id;
  }

  // Returns the whole answer and checks nothing itself, because the tests use it for refusals (403
  // for a banned member, 400 for a wrong password) as well as for success.
  Value signIn(Browser& browser, const std::string& name, const std::string& password) {
    Fields fields = browser.solvedCaptcha();
    fields.insert(fields.end(), {{"username", name}, {"password", password}, {"next", "/user"}});
    return browser.api("/api/v1/login", fields, false);
  }

  // Reads the stored row afresh on each call. The result is a snapshot, so a test must call it
  // again after a change before checking the new values.
  Value post(int64_t id) {
    return row(
        "SELECT status, title, user_id, board_id, score, upvote_count, downvote_count, "
        "comment_count, favorite_count, edited_at FROM nb_posts WHERE id = " +
        std::to_string(id));
  }
};

// An answer without a success field counts as a failure.
static bool succeeded(const Value& answer) { return answer.value("success", false); }
// Gives 0 when the answer carries no error_code, so comparing with a particular code also fails if
// the request unexpectedly succeeded. The code is read from the JSON body, not from the HTTP
// status.
static int errorCode(const Value& answer) { return answer.value("error_code", 0); }

// The steps form one chain in which each builds on the rows left by those before it. ASSERT guards
// the results that later steps need, such as the post's id; EXPECT is used where the rest can
// still be checked.
TEST_F(MemberJourney, FromRegistrationToSignOut) {
  // A visitor is sent to sign in; the editor likewise.
  Browser alice(port_);
  // The test client reports a redirect instead of following it, which is why the 302 and its
  // Location can be checked directly.
  HttpResult visitor_centre = alice.get("/user");
  EXPECT_EQ(visitor_centre.status, 302);
  EXPECT_EQ(visitor_centre.header("Location"), "/login?next=/user");
  EXPECT_EQ(alice.get("/post").status, 302);
  EXPECT_EQ(alice.session().value("logged_in", true), false);

  const int64_t alice_id = registerMember(alice, "alice_j", "alice-pass-1");
  ASSERT_GT(alice_id, 0);
  // The new member did not ask for this subscription: registration itself adds the lounge board.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_subscriptions s JOIN nb_boards b ON b.id = s.board_id "
                  "WHERE b.slug = 'lounge' AND s.user_id = " +
                  std::to_string(alice_id)),
            1);

  // The same fields are sent without a token, with a forged one and with the real one. Since only
  // the token differs, the two refusals cannot be due to the content.
  const Fields new_post = {{"title", "Journey first post"},
                           {"body", "A first body that is long enough to publish."},
                           {"board_id", "1"},
                           {"post_type", "text"}};
  // Without the token, or with a wrong one, nothing is written.
  EXPECT_EQ(errorCode(alice.api("/api/v1/post", new_post, false)), 403);
  Fields forged = new_post;
  forged.emplace_back("_csrf", "not-the-token");
  // The false matters here too: it keeps the client from adding the real token beside the forged
  // one.
  EXPECT_EQ(errorCode(alice.api("/api/v1/post", forged, false)), 403);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts"), 0);

  Value created = alice.api("/api/v1/post", new_post);
  ASSERT_TRUE(succeeded(created)) << created.dump();
  const int64_t post_id = created["data"].value("id", int64_t{0});
  ASSERT_GT(post_id, 0);
  EXPECT_EQ(created["data"].value("scheduled", true), false);
  Value stored = post(post_id);
  EXPECT_EQ(AsInt64(stored["status"]), 1);
  EXPECT_EQ(AsInt64(stored["user_id"]), alice_id);
  EXPECT_EQ(AsInt64(stored["board_id"]), 1);

  Value edited = alice.api("/api/v1/post/update", {{"id", std::to_string(post_id)},
                                                   {"title", "Journey edited post"},
                                                   {"body", "The edited body, still long enough."},
                                                   {"post_type", "text"}});
  ASSERT_TRUE(succeeded(edited)) << edited.dump();
  stored = post(post_id);
  EXPECT_EQ(AsString(stored["title"]), "Journey edited post");
  EXPECT_EQ(AsInt64(stored["board_id"]), 1);  // no board_id sent: the board stays
  EXPECT_GT(AsInt64(stored["edited_at"]), 0);

  // The member's pages render for the member.
  HttpResult editor = alice.get("/post?id=" + std::to_string(post_id));
  EXPECT_EQ(editor.status, 200);
  // Status 200 alone could come from another page. The title input and the stored title together
  // show that the edit form was opened and filled from this post.
  EXPECT_NE(editor.body.find("name=\"title\""), std::string::npos);
  EXPECT_NE(editor.body.find("Journey edited post"), std::string::npos);
  EXPECT_EQ(alice.get("/post").status, 200);
  EXPECT_EQ(alice.get("/user").status, 200);
  HttpResult my_posts = alice.get("/user/posts");
  EXPECT_EQ(my_posts.status, 200);
  EXPECT_NE(my_posts.body.find("Journey edited post"), std::string::npos);

  // A second member comments, votes, favorites, subscribes and reports.
  Browser bob(port_);
  const int64_t bob_id = registerMember(bob, "bob_j", "bob-pass-22");
  ASSERT_GT(bob_id, 0);
  const std::string pid = std::to_string(post_id);
  // The markup in the body is deliberate: the notice checked further down must carry the same text
  // with the tags removed.
  Value comment =
      bob.api("/api/v1/comment",
              {{"post_id", pid}, {"parent_id", "0"}, {"body", "Nice post, <b>Alice</b>!"}});
  ASSERT_TRUE(succeeded(comment)) << comment.dump();
  const int64_t comment_id = comment["data"].value("id", int64_t{0});
  Value vote =
      bob.api("/api/v1/vote", {{"target_type", "post"}, {"target_id", pid}, {"value", "1"}});
  EXPECT_TRUE(succeeded(vote)) << vote.dump();
  EXPECT_EQ(vote["data"].value("value", 0), 1);
  Value favorite = bob.api("/api/v1/favorite", {{"post_id", pid}});
  EXPECT_TRUE(succeeded(favorite)) << favorite.dump();
  EXPECT_EQ(favorite["data"].value("favorite_count", int64_t{0}), 1);
  // Favoriting twice neither adds a second favorite nor switches the first one off: the count is 1
  // after both calls.
  Value again = bob.api("/api/v1/favorite", {{"post_id", pid}});
  EXPECT_EQ(again["data"].value("favorite_count", int64_t{0}), 1) << again.dump();
  EXPECT_TRUE(succeeded(bob.api("/api/v1/subscribe", {{"board_id", "2"}})));
  Value report = bob.api("/api/v1/report", {{"target_type", "post"},
                                            {"target_id", pid},
                                            {"reason", "spam"},
                                            {"detail", "looks like an advert"}});
  EXPECT_TRUE(succeeded(report)) << report.dump();

  // The counters on the post row must agree with what Bob did: one upvote and no downvote give a
  // score of 1, and the repeated favorite still counts once.
  stored = post(post_id);
  EXPECT_EQ(AsInt64(stored["score"]), 1);
  EXPECT_EQ(AsInt64(stored["upvote_count"]), 1);
  EXPECT_EQ(AsInt64(stored["downvote_count"]), 0);
  EXPECT_EQ(AsInt64(stored["comment_count"]), 1);
  EXPECT_EQ(AsInt64(stored["favorite_count"]), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_subscriptions WHERE board_id = 2 AND user_id = " +
                  std::to_string(bob_id)),
            1);
  // No WHERE is needed because Bob's report is the only one in the table.
  Value filed = row("SELECT reporter_id, target_type, target_id, reason, status FROM nb_reports");
  EXPECT_EQ(AsInt64(filed["reporter_id"]), bob_id);
  EXPECT_EQ(AsString(filed["target_type"]), "post");
  EXPECT_EQ(AsInt64(filed["target_id"]), post_id);
  EXPECT_EQ(AsString(filed["reason"]), "spam");
  EXPECT_EQ(AsInt64(filed["status"]), 0);

  // The author was told of the comment, and reading the notices marks them read.
  Rows notices =
      rows("SELECT kind, title, body, ref_url, is_read FROM nb_notices WHERE user_id = " +
           std::to_string(alice_id));
  // Exactly one notice: Bob's vote, favorites and report on the same post produced none for the
  // author.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(AsString(notices[0]["kind"]), "comment");
  EXPECT_EQ(AsString(notices[0]["title"]), "收到新评论");
  // The notice text is the commenter's name, a full-width colon and the comment without its tags,
  // so <b>Alice</b> has become Alice.
  EXPECT_EQ(AsString(notices[0]["body"]), "bob_j：Nice post, Alice!");
  const std::string ref = AsString(notices[0]["ref_url"]);
  // Only the part from the last # is compared. It must point at the new comment's anchor, whatever
  // page address stands before it.
  EXPECT_EQ(ref.substr(ref.rfind('#')), "#c" + std::to_string(comment_id)) << ref;
  // This has to be read before the notices page is requested, since that GET is what marks the
  // notice as read.
  EXPECT_EQ(AsInt64(notices[0]["is_read"]), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices WHERE user_id = " + std::to_string(bob_id)), 0);
  EXPECT_EQ(alice.get("/user/notices").status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices WHERE is_read = 0"), 0);

  // The author deletes the post: it leaves the live list and waits in the hidden one.
  Value deleted = alice.api("/api/v1/post/delete", {{"id", pid}});
  ASSERT_TRUE(succeeded(deleted)) << deleted.dump();
  // Deletion keeps the row and sets its status to 0, which is why post() still finds it.
  EXPECT_EQ(AsInt64(post(post_id)["status"]), 0);
  EXPECT_EQ(alice.get("/user/posts").body.find("Journey edited post"), std::string::npos);
  EXPECT_NE(alice.get("/user/posts?status=hidden").body.find("Journey edited post"),
            std::string::npos);
  // The row still exists, yet to another member a deleted post answers as if it did not.
  EXPECT_EQ(errorCode(bob.api("/api/v1/favorite", {{"post_id", pid}})), 404);

  // Sign-out ends the session on the server, not only in the browser.
  const std::string old_sid = alice.cookie("nb_user_sid");
  Value signed_out = alice.api("/api/v1/logout", {{"kind", "user"}});
  EXPECT_TRUE(succeeded(signed_out)) << signed_out.dump();
  EXPECT_TRUE(alice.cookie("nb_user_sid").empty());
  EXPECT_EQ(alice.session().value("logged_in", true), false);
  // Without its cookie the browser would look signed out in any case. Putting the old id back
  // shows that the server itself no longer accepts it.
  alice.setCookie("nb_user_sid", old_sid);
  EXPECT_EQ(alice.session().value("logged_in", true), false);
  EXPECT_EQ(alice.get("/user").status, 302);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_sessions WHERE user_id = " + std::to_string(alice_id)),
            0);

  // And signing in again opens a fresh one.
  Value signed_in = signIn(alice, "alice_j", "alice-pass-1");
  ASSERT_TRUE(succeeded(signed_in)) << signed_in.dump();
  EXPECT_EQ(signed_in["data"].value("redirect", ""), "/user");
  EXPECT_NE(alice.cookie("nb_user_sid"), old_sid);
  EXPECT_EQ(alice.session().value("user_id", int64_t{0}), alice_id);
}

TEST_F(MemberJourney, BannedMemberIsSignedOutAndRefused) {
  Browser carol(port_);
  const int64_t carol_id = registerMember(carol, "carol_j", "carol-pass-3");
  ASSERT_GT(carol_id, 0);
  // The post is made before the ban, so the refused vote below has a real target and cannot fail
  // for lack of one.
  Value created = carol.api("/api/v1/post", {{"title", "Before the ban"},
                                             {"body", "Written while still in good standing."},
                                             {"board_id", "1"}});
  ASSERT_TRUE(succeeded(created)) << created.dump();
  const std::string pid = std::to_string(created["data"].value("id", int64_t{0}));

  // The ban is written straight to the database while Carol is signed in, so the server has to
  // notice it on a later request. A banned_until of 0 does not count as a ban that has run out.
  exec("UPDATE nb_users SET status = 2, banned_until = 0, ban_reason = 'flooding' WHERE id = " +
       std::to_string(carol_id));

  // The first write after the ban is refused and ends every session of the member.
  Value vote =
      carol.api("/api/v1/vote", {{"target_type", "post"}, {"target_id", pid}, {"value", "1"}});
  EXPECT_EQ(errorCode(vote), 401) << vote.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_sessions WHERE user_id = " + std::to_string(carol_id)),
            0);
  EXPECT_EQ(carol.session().value("logged_in", true), false);
  // The vote has already ended the session, so this request is refused as coming from someone not
  // signed in.
  Value comment = carol.api("/api/v1/comment", {{"post_id", pid}, {"body", "still here?"}});
  EXPECT_EQ(errorCode(comment), 401) << comment.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments"), 0);

  // Signing in again tells the reason, but only to someone who knows the password.
  Value refused = signIn(carol, "carol_j", "carol-pass-3");
  EXPECT_EQ(errorCode(refused), 403) << refused.dump();
  const std::string message = refused.value("message", "");
  // The word flooding has 8 letters, so the last 8 characters are compared with it. The size check
  // comes first because subtracting 8 from a shorter size would wrap around; it also requires some
  // text before the reason.
  EXPECT_TRUE(message.size() > 8 && message.substr(message.size() - 8) == "flooding") << message;
  // A wrong password gets the ordinary 400 instead of the ban's 403, so the answer does not give
  // the ban away.
  EXPECT_EQ(errorCode(signIn(carol, "carol_j", "wrong-password")), 400);
  EXPECT_TRUE(carol.cookie("nb_user_sid").empty());
}

// Attachments through the real server: upload, use in a post, serve to a guest, download,
// and stop serving once the post goes to the trash.
TEST_F(MemberJourney, AnImageFollowsItsPostIntoTheTrash) {
  Browser alice(port_);
  const int64_t alice_id = registerMember(alice, "alice_a", "alice-pass-1");
  ASSERT_GT(alice_id, 0);
  // The eight-byte PNG signature is padded with filler to 5,000 bytes. It is no decodable picture,
  // but the upload below is accepted as an image.
  std::string png = std::string("\x89PNG\r\n\x1A\n", 8);
  png.resize(5000, 'p');
  // The final false turns off parse exceptions, so a body that is not JSON gives a discarded value
  // instead of throwing inside parse.
  auto answer = [](const HttpResult& res) { return Value::parse(res.body, nullptr, false); };

  // Refusals come before anything is stored or counted.
  EXPECT_EQ(errorCode(answer(alice.upload("/api/v1/attach/upload", "file", "a.png", png, false))),
            403);
  EXPECT_EQ(errorCode(answer(alice.upload("/api/v1/attach/upload", "other", "a.png", png))), 400);
  // The name says JPEG but the bytes are HTML: the type is judged by content, so the extension
  // does not get it through.
  Value html = answer(alice.upload("/api/v1/attach/upload", "file", "x.jpg",
                                   "<html><script>alert(1)</script></html>"));
  EXPECT_EQ(errorCode(html), 400);
  EXPECT_EQ(html.value("message", ""), "This is not an image format that is allowed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 0);
  Value config = answer(alice.get("/api/v1/attach/config"));
  EXPECT_EQ(config["data"].value("protocol", ""), "whole");
  EXPECT_EQ(config["data"].value("enabled", false), true);

  Value uploaded = answer(alice.upload("/api/v1/attach/upload", "file", "Sunset.png", png));
  ASSERT_TRUE(succeeded(uploaded)) << uploaded.dump();
  const std::string url = uploaded["data"].value("public_url", "");
  const int64_t attach_id = uploaded["data"].value("id", int64_t{0});
  EXPECT_EQ(uploaded["data"].value("kind", ""), "image");
  ASSERT_TRUE(url.rfind("/attach/", 0) == 0) << url;
  // The same bytes again answer the same row.
  Value again = answer(alice.upload("/api/v1/attach/upload", "file", "Sunset.png", png));
  EXPECT_EQ(again["data"].value("id", int64_t{0}), attach_id);

  // Naming the address in the body is all that ties the file to the post; publishing records the
  // reference counted below.
  Value created = alice.api("/api/v1/post", {{"title", "A picture post"},
                                             {"body", "Look at this: ![Sunset](" + url + ")"},
                                             {"board_id", "1"},
                                             {"post_type", "text"}});
  ASSERT_TRUE(succeeded(created)) << created.dump();
  const std::string pid = std::to_string(created["data"].value("id", int64_t{0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id = " +
                  std::to_string(attach_id)),
            1);

  Browser guest(port_);
  HttpResult thread = guest.get("/topic/" + pid);
  // The address with only an id may redirect to the post's full one. The client does not follow
  // redirects, so the second request is made by hand.
  if (thread.status == 301) thread = guest.get(thread.header("Location"));
  EXPECT_EQ(thread.status, 200);
  EXPECT_NE(thread.body.find("data-src=\"" + url + "\""), std::string::npos);
  EXPECT_NE(thread.body.find("title=\"Sunset.png\""), std::string::npos);
  HttpResult image = guest.get(url);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("Content-Type"), "image/png");
  EXPECT_EQ(image.body, png);
  // Both ends of a byte range are included, so 0-9 is ten bytes and matches substr(0, 10).
  HttpResult part = guest.request("GET", url, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, png.substr(0, 10));
  HttpResult download = guest.get("/download/" + std::to_string(attach_id));
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.header("Content-Disposition").rfind("attachment;", 0), 0u);
  EXPECT_EQ(download.body, png);
  // count() returns the single number a query yields, so it can read a column as well. The value
  // is 1 because the two requests to the public address above, whole and partial, did not count as
  // downloads.
  EXPECT_EQ(count("SELECT downloads FROM nb_attachments WHERE id = " + std::to_string(attach_id)),
            1);
  EXPECT_EQ(guest.get("/attach/2025/01/01/" + std::string(32, 'f') + ".png").status, 404);

  // A document is never shown inline: its public path sends the browser to the download.
  // Not yet used in a post, it is its uploader's alone.
  std::string pdf = "%PDF-1.4 minimal";
  Value doc = answer(alice.upload("/api/v1/attach/upload", "file", "notes.pdf", pdf));
  ASSERT_TRUE(succeeded(doc)) << doc.dump();
  EXPECT_EQ(guest.get(doc["data"].value("public_url", "")).status, 404);
  HttpResult doc_inline = alice.get(doc["data"].value("public_url", ""));
  EXPECT_EQ(doc_inline.status, 302);
  EXPECT_EQ(doc_inline.header("Location"), doc["data"].value("download_url", ""));

  // The member's list shows both; the post goes to the trash and the picture with it.
  Value list = answer(alice.get("/api/v1/attach/list"));
  // Two files, although three uploads succeeded: the repeated picture was answered with its
  // existing row.
  EXPECT_EQ(list["data"].value("total", 0), 2);
  HttpResult centre = alice.get("/user/attachments");
  EXPECT_EQ(centre.status, 200);
  EXPECT_NE(centre.body.find("notes.pdf"), std::string::npos);
  const std::string doc_key = doc["data"].value("attach_key", "");
  EXPECT_NE(centre.body.find("attach_key=" + doc_key), std::string::npos);
  Value removed = alice.api("/api/v1/attach/delete", {{"attach_key", doc_key}});
  EXPECT_TRUE(succeeded(removed)) << removed.dump();
  // Deleting a second time is answered with 404, not with a repeated success.
  EXPECT_EQ(errorCode(alice.api("/api/v1/attach/delete", {{"attach_key", doc_key}})), 404);
  EXPECT_EQ(guest.get(doc["data"].value("download_url", "")).status, 404);
  Value deleted = alice.api("/api/v1/post/delete", {{"id", pid}});
  ASSERT_TRUE(succeeded(deleted)) << deleted.dump();
  // The attachment row survives with status 0, much as the post's own row does.
  EXPECT_EQ(count("SELECT status FROM nb_attachments WHERE id = " + std::to_string(attach_id)), 0);
  EXPECT_EQ(guest.get(url).status, 404);
  EXPECT_EQ(guest.get("/download/" + std::to_string(attach_id)).status, 404);
  // Even the uploader gets 404 now, whereas the document not yet used in a post was still open to
  // her.
  EXPECT_EQ(alice.get(url).status, 404);
}

// The upload checks run in a fixed order: session, token, ban, permission, then the hourly
// limits. A request refused earlier answers that refusal even when the hour is spent, and
// neither it nor a member's own refusal uses up the address's allowance.
TEST_F(MemberJourney, UploadRefusalsComeBeforeTheHourlyLimits) {
  // One upload an hour per member and two per address, small enough to exhaust in a few requests.
  // The upsert works whether or not the settings rows already exist.
  exec(
      "INSERT INTO nb_settings (k, v) VALUES ('attach_rate_user_per_hour', '1'), "
      "('attach_rate_ip_per_hour', '2') ON DUPLICATE KEY UPDATE v = VALUES(v)");
  // Restarting after the change keeps the server from running on limits it read earlier. The
  // browsers are created afterwards, from port_ as it then stands.
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  std::string png = std::string("\x89PNG\r\n\x1A\n", 8);
  png.resize(3000, 'q');
  auto answer = [](const HttpResult& res) { return Value::parse(res.body, nullptr, false); };
  // The defaults make a valid request, so each case below departs from it in one respect only.
  auto upload = [&](Browser& who, const std::string& field = "file", bool with_csrf = true) {
    return answer(who.upload("/api/v1/attach/upload", field, "pic.png", png, with_csrf));
  };

  Browser alice(port_);
  const int64_t alice_id = registerMember(alice, "alice_r", "alice-pass-1");
  ASSERT_GT(alice_id, 0);
  const std::string alice_row = " WHERE id = " + std::to_string(alice_id);
  ASSERT_TRUE(succeeded(upload(alice))) << "the first upload of the hour";

  // Alice's hour is spent: a valid request, and one without its file part, meet the limit.
  Value spent = upload(alice);
  EXPECT_EQ(errorCode(spent), 429) << spent.dump();
  // With allowance left, a missing file part is answered with 400, as in the test above. Getting
  // 429 here shows that the limit is checked before the file part.
  EXPECT_EQ(errorCode(upload(alice, "other")), 429);

  // Earlier refusals win over the spent hour.
  Browser guest(port_);
  EXPECT_EQ(errorCode(upload(guest)), 401);
  EXPECT_EQ(errorCode(upload(alice, "file", false)), 403);
  // Group 4 may not upload, and the change takes effect on her next request without a new sign-in.
  exec("UPDATE nb_users SET gid = 4" + alice_row);
  Value denied = upload(alice);
  EXPECT_EQ(errorCode(denied), 403) << denied.dump();
  EXPECT_NE(denied.value("message", ""), spent.value("message", ""));
  exec("UPDATE nb_users SET gid = 2" + alice_row);
  // Back in group 2 the same request meets the limit again, so the 403 came from the group alone.
  EXPECT_EQ(errorCode(upload(alice)), 429);
  // The ban comes last because it ends her session, after which no other refusal could be tried.
  exec("UPDATE nb_users SET status = 2, banned_until = 0" + alice_row);
  EXPECT_EQ(errorCode(upload(alice)), 401);

  // None of Alice's refused attempts counted against the address: one upload is left on it.
  Browser bob(port_);
  ASSERT_GT(registerMember(bob, "bob_r", "bob-pass-22"), 0);
  // The address allows two uploads: Alice's first and this one. Had any of her refused attempts
  // been counted, Bob would be refused here.
  Value bobs = upload(bob);
  EXPECT_TRUE(succeeded(bobs)) << bobs.dump();
  Browser carol(port_);
  ASSERT_GT(registerMember(carol, "carol_r", "carol-pass-3"), 0);
  // Carol has uploaded nothing, so her own limit is untouched and only the address's total of two
  // can refuse her.
  Value carols = upload(carol);
  EXPECT_EQ(errorCode(carols), 429) << carols.dump();
  EXPECT_NE(carols.value("message", ""), spent.value("message", ""));  // the address's limit
  // Alice and Bob sent identical bytes and still have a row each: a repeat is matched to an
  // existing row for the same member, not across members.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 2);
}

// A download resumes with a byte range only while If-Range still names the stored file; every
// GET that is answered counts, HEAD never does.
TEST_F(MemberJourney, DownloadsHonourRangeAndIfRange) {
  Browser alice(port_);
  ASSERT_GT(registerMember(alice, "alice_d", "alice-pass-1"), 0);
  // Ten digits, 26 letters and a newline make 37 bytes, so bytes 10 to 15 are abcdef and the
  // expected Content-Range ends in /37.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  Value stored = Value::parse(alice.upload("/api/v1/attach/upload", "file", "notes.txt", text).body,
                              nullptr, false);
  ASSERT_TRUE(succeeded(stored)) << stored.dump();
  const int64_t id = stored["data"].value("id", int64_t{0});
  const std::string path = "/download/" + std::to_string(id) + "/notes.txt";
  // Queries the database on each call, so it gives the count as it stands at that moment.
  auto downloads = [&] {
    return count("SELECT downloads FROM nb_attachments WHERE id = " + std::to_string(id));
  };

  // This first GET supplies the tag and date used in the cases below, and is itself the first
  // counted download.
  HttpResult whole = alice.get(path);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, text);
  const std::string etag = whole.header("ETag");
  const std::string modified = whole.header("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());

  struct Case {
    const char* what;
    std::string if_range;  // empty: no If-Range header
    int status;
  };
  // A validator that still matches allows the partial answer, while a stale one gets the whole
  // file with 200. If-Range needs a strong match, so the W/ form of even the current tag is
  // treated as stale.
  const Case cases[] = {
      {"range alone", "", 206},
      {"matching tag", etag, 206},
      {"matching date", modified, 206},
      {"stale tag", "\"0-stale\"", 200},
      {"stale date", "Mon, 01 Jan 2001 00:00:00 GMT", 200},
      {"weak form of the tag", "W/" + etag, 200},
  };
  for (const Case& c : cases) {
    HeaderList headers = {{"Range", "bytes=10-15"}};
    // The header is left out altogether for the first case, since sending it empty would be a
    // different request.
    if (!c.if_range.empty()) headers.emplace_back("If-Range", c.if_range);
    HttpResult res = alice.request("GET", path, headers);
    EXPECT_EQ(res.status, c.status) << c.what;
    // The file must be sent as an attachment in partial and whole answers alike.
    EXPECT_EQ(res.header("Content-Disposition").rfind("attachment;", 0), 0u) << c.what;
    if (c.status == 206) {
      EXPECT_EQ(res.body, "abcdef") << c.what;
      EXPECT_EQ(res.header("Content-Range"),
                "bytes 10-15/" + std::to_string(text.size()))
          << c.what;
    } else {
      EXPECT_EQ(res.body, text) << c.what;
      EXPECT_EQ(res.header("Content-Range"), "") << c.what;
    }
  }
  // One plain GET and six cases make 7, so partial and whole answers each add one.
  EXPECT_EQ(downloads(), 1 + static_cast<int64_t>(std::size(cases)));

  // A revalidation counts; a HEAD, with or without a range, does not.
  EXPECT_EQ(alice.request("GET", path, {{"If-None-Match", etag}}).status, 304);
  EXPECT_EQ(alice.request("HEAD", path, {{"Range", "bytes=0-3"}}).status, 206);
  EXPECT_EQ(alice.request("HEAD", path).status, 200);
  // The 304 adds one to the earlier 7 and the two HEAD requests add nothing, which gives 8.
  EXPECT_EQ(downloads(), 2 + static_cast<int64_t>(std::size(cases)));
}

}  // namespace
}  // namespace nb::journey
