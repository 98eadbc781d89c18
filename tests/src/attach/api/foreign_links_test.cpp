// Who opens a file by linking it: through the running site, another member's post or comment
// that links an upload leaves it as closed as before, in every form it is fetched in; only the
// uploader's own published post opens it, and then every link to it works.
#include <string>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

bool succeeded(const Value& answer) { return answer.value("success", false); }

struct Upload {
  int64_t id = 0;
  std::string bytes;
  std::string public_url;
  std::string thumb_url;
};

class ForeignLinksJourney : public RunningSite {
 protected:
  void SetUp() override {
    RunningSite::SetUp();
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    start();
  }

  // A picture of its own bytes, uploaded by `who`; the same name and fill give the same bytes.
  Upload uploadPicture(Browser& who, const std::string& name, char fill) {
    Upload up;
    up.bytes = std::string("\x89PNG\r\n\x1A\n", 8);
    up.bytes.resize(4000, fill);
    HttpResult res = who.upload("/api/v1/attach/upload", "file", name, up.bytes);
    Value answer = parsed(res);
    EXPECT_TRUE(succeeded(answer)) << res.body;
    up.id = answer["data"].value("id", int64_t{0});
    up.public_url = answer["data"].value("public_url", "");
    up.thumb_url = answer["data"].value("thumb_url", "");
    EXPECT_EQ(up.public_url.rfind("/attach/", 0), 0u) << res.body;
    return up;
  }

  int64_t newPost(Browser& who, const std::string& body) {
    Value created = who.api("/api/v1/post", {{"title", "Files for the harbour crew"},
                                             {"body", body},
                                             {"board_id", "1"},
                                             {"post_type", "text"}});
    EXPECT_TRUE(succeeded(created)) << created.dump();
    return created["data"].value("id", int64_t{0});
  }
  void newComment(Browser& who, int64_t post_id, const std::string& body) {
    Value comment = who.api("/api/v1/comment", {{"post_id", std::to_string(post_id)},
                                                {"parent_id", "0"},
                                                {"body", body}});
    EXPECT_TRUE(succeeded(comment)) << comment.dump();
  }

  // Every way a reader fetches the file: whole, a byte range of the download, and the inline
  // and thumbnail paths. The statuses in that order.
  std::vector<long> fetched(Browser& who, const Upload& up) {
    const std::string download = "/download/" + std::to_string(up.id);
    return {who.get(download).status,
            who.request("GET", download, {{"Range", "bytes=0-9"}}).status,
            who.get(up.public_url).status, who.get(up.thumb_url).status};
  }

  std::string threadSeenBy(Browser& who, int64_t post_id) {
    HttpResult thread = who.get("/topic/" + std::to_string(post_id));
    if (thread.status == 301) thread = who.get(thread.header("Location"));
    EXPECT_EQ(thread.status, 200);
    return thread.body;
  }
};

const std::vector<long> kClosed = {404, 404, 404, 404};
const std::vector<long> kOpen = {200, 206, 200, 200};
// The bytes under the file's addresses, but not the row by its id.
const std::vector<long> kBytesOnly = {404, 404, 200, 200};

TEST_F(ForeignLinksJourney, AnotherMembersLinksLeaveUnpublishedFilesClosed) {
  Browser ada(port_), ben(port_), guest(port_);
  ASSERT_GT(registerMember(ada, "files_ada"), 0);
  ASSERT_GT(registerMember(ben, "links_ben"), 0);
  const Upload unposted = uploadPicture(ada, "draft.png", 'd');
  const Upload scheduled = uploadPicture(ada, "later.png", 'l');
  const int64_t later_post = newPost(ada, "Next week: ![later](" + scheduled.public_url + ")");
  exec("UPDATE nb_posts SET status = 2, publish_at = UNIX_TIMESTAMP() + 86400 WHERE id = " +
       std::to_string(later_post));

  const std::string links = "Found these: [a](/download/" + std::to_string(unposted.id) +
                            ") [b](/download/" + std::to_string(scheduled.id) + ")";
  const int64_t ben_post = newPost(ben, links);
  newComment(ben, ben_post, links);
  // Ben may fetch neither, so his links record no use of them (Ada's own scheduled post has
  // its one): her unused list keeps the draft, and they still open nothing.
  ASSERT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id IN (" +
                  std::to_string(unposted.id) + ", " + std::to_string(scheduled.id) + ")"),
            1);
  const Value unused = parsed(ada.get("/api/v1/attach/list?orphan=1"));
  ASSERT_EQ(unused["data"]["items"].size(), 1u) << unused.dump();
  EXPECT_EQ(unused["data"]["items"][0].value("id", int64_t{0}), unposted.id);
  for (const Upload* up : {&unposted, &scheduled}) {
    EXPECT_EQ(fetched(guest, *up), kClosed) << up->public_url;
    EXPECT_EQ(fetched(ben, *up), kClosed) << up->public_url;
    EXPECT_EQ(fetched(ada, *up), kOpen) << up->public_url;
  }

  // Ben's thread names neither file to him or to a visitor (his post and his comment link both):
  // the links stay as he wrote them, without a card. Ada, who may fetch both, sees their cards.
  const std::string card_of_draft = "data-attach-id=\"" + std::to_string(unposted.id) + "\"";
  for (Browser* reader : {&guest, &ben}) {
    const std::string page = threadSeenBy(*reader, ben_post);
    for (const char* name : {"draft.png", "later.png", "nb-file-card"}) {
      EXPECT_EQ(page.find(name), std::string::npos) << name;
    }
    EXPECT_NE(page.find("<a href=\"/download/" + std::to_string(unposted.id) + "\""),
              std::string::npos);
  }
  const std::string adas_view = threadSeenBy(ada, ben_post);
  EXPECT_NE(adas_view.find("draft.png"), std::string::npos);
  EXPECT_NE(adas_view.find("later.png"), std::string::npos);

  // Ada publishes the draft herself: it opens to everyone, through Ben's link too, and his
  // thread shows its card in the post and in the comment.
  newPost(ada, "The draft: ![draft](" + unposted.public_url + ")");
  EXPECT_EQ(fetched(guest, unposted), kOpen);
  const std::string published = threadSeenBy(guest, ben_post);
  const size_t first_card = published.find(card_of_draft);
  ASSERT_NE(first_card, std::string::npos);
  EXPECT_NE(published.find(card_of_draft, first_card + 1), std::string::npos);
  EXPECT_NE(published.find("draft.png"), std::string::npos);
  EXPECT_EQ(published.find("later.png"), std::string::npos);
  HttpResult download = guest.get("/download/" + std::to_string(unposted.id));
  EXPECT_EQ(download.body, unposted.bytes);
  EXPECT_EQ(fetched(guest, scheduled), kClosed);
}

// Members who uploaded the same bytes before each upload had a file of its own hold rows of
// their own naming one stored file. Each may fetch it at once, and once any of them shows it in
// a live post of his own everyone may, under every address of the file; a row by its id only
// under its own uploader's uses. What one of them links that he never uploaded stays closed.
TEST_F(ForeignLinksJourney, SecondUploaderOfTheSameBytesShowsThemLikeTheFirst) {
  Browser ada(port_), ben(port_), guest(port_);
  ASSERT_GT(registerMember(ada, "first_ada"), 0);
  ASSERT_GT(registerMember(ben, "second_ben"), 0);
  Upload adas = uploadPicture(ada, "harbour.png", 's');
  Upload bens = uploadPicture(ben, "my-harbour.png", 's');
  const Upload private_one = uploadPicture(ada, "private.png", 'q');
  ASSERT_NE(adas.id, bens.id);
  ASSERT_NE(adas.public_url, bens.public_url);
  adas.public_url = adas.thumb_url = bens.public_url = bens.thumb_url =
      shareStoredFile(adas.id, {bens.id});
  ASSERT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE user_id = (SELECT id FROM nb_users "
                  "WHERE username = 'second_ben') AND id = " + std::to_string(bens.id)),
            1);

  // Each uploader fetches the file at once, under its addresses and his own row's id; the other
  // one's row by id is not his; nobody else fetches anything yet.
  EXPECT_EQ(fetched(ada, adas), kOpen);
  EXPECT_EQ(fetched(ben, bens), kOpen);
  EXPECT_EQ(fetched(ada, bens), kBytesOnly);
  EXPECT_EQ(fetched(ben, adas), kBytesOnly);
  for (const Upload* up : {&adas, &bens}) EXPECT_EQ(fetched(guest, *up), kClosed) << up->id;
  EXPECT_EQ(ben.get(bens.public_url).body, bens.bytes);

  // Ben shows it in his post, with a download card of it and links to Ada's other upload.
  const std::string card_link = "/download/" + std::to_string(bens.id);
  const std::string private_download = "/download/" + std::to_string(private_one.id);
  const int64_t post = newPost(
      ben, "Our harbour: ![harbour](" + bens.public_url + ") [the file](" + card_link +
               ") and [hers](" + private_download + ") ![hers](" + private_one.public_url + ")");
  // His use is recorded against his own row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs WHERE target_type = 'post' AND "
                  "target_id = " + std::to_string(post) + " AND attach_id = " +
                  std::to_string(bens.id)),
            1);
  EXPECT_EQ(fetched(guest, bens), kOpen);
  EXPECT_EQ(fetched(guest, adas), kBytesOnly);  // Ada's row by id stays hers
  EXPECT_EQ(guest.get(bens.public_url).body, bens.bytes);
  EXPECT_EQ(guest.get(adas.thumb_url).body, adas.bytes);
  EXPECT_EQ(guest.request("GET", card_link, {{"Range", "bytes=0-9"}}).body, bens.bytes.substr(0, 10));
  EXPECT_EQ(fetched(guest, private_one), kClosed);
  EXPECT_EQ(fetched(ben, private_one), kClosed);

  // A visitor's view of the thread: the picture titled by Ben's name for it and its card; Ada's
  // private upload stays a plain link, without its name.
  const std::string page = threadSeenBy(guest, post);
  EXPECT_NE(page.find("title=\"my-harbour.png\""), std::string::npos);
  EXPECT_NE(page.find("class=\"nb-file-card\" href=\"" + card_link + "\""), std::string::npos);
  EXPECT_EQ(page.find("private.png"), std::string::npos);
  EXPECT_EQ(page.find("\"harbour.png\""), std::string::npos);  // Ada's name for it

  // His post goes to the trash, and his row with it: the file is Ada's alone again.
  EXPECT_TRUE(succeeded(ben.api("/api/v1/post/delete", {{"id", std::to_string(post)}})));
  EXPECT_EQ(fetched(guest, adas), kClosed);
  EXPECT_EQ(fetched(ada, adas), kOpen);
}

// A download by id answers for the requested row alone: another member's private row of bytes
// the reader uploaded too (one stored file, as stored before each upload had its own) stays 404 to him and to visitors, before and after he publishes his own
// copy. Through his own row and the file's address each gets his own name for it, and each
// row's count grows only by downloads of that row.
TEST_F(ForeignLinksJourney, AnotherUploadersRowOfTheSameBytesStaysClosedByID) {
  Browser ada(port_), ben(port_), guest(port_);
  ASSERT_GT(registerMember(ada, "letter_ada"), 0);
  ASSERT_GT(registerMember(ben, "letter_ben"), 0);
  const std::string bytes = "To the harbour master: I resign as of Friday.\n";
  auto upload = [&bytes](Browser& who, const std::string& name) {
    Value answer = parsed(who.upload("/api/v1/attach/upload", "file", name, bytes));
    EXPECT_TRUE(succeeded(answer)) << answer.dump();
    return answer["data"];
  };
  const Value adas = upload(ada, "resignation-letter.txt");
  const Value bens = upload(ben, "notes.txt");
  const int64_t ada_id = adas.value("id", int64_t{0});
  const int64_t ben_id = bens.value("id", int64_t{0});
  ASSERT_NE(ada_id, ben_id);
  ASSERT_NE(adas.value("public_url", ""), bens.value("public_url", ""));
  // Stored as before each upload had a file of its own: both rows name one file.
  const std::string address = shareStoredFile(ada_id, {ben_id});
  // Ben's answer names his own row alone.
  EXPECT_EQ(bens.value("attach_key", ""),
            AsString(Col(row("SELECT attach_key FROM nb_attachments WHERE id = " +
                             std::to_string(ben_id)),
                         "attach_key")));
  EXPECT_NE(bens.value("attach_key", ""), adas.value("attach_key", ""));
  EXPECT_EQ(bens.value("filename", ""), "notes.txt");
  EXPECT_EQ(bens.dump().find("resignation"), std::string::npos) << bens.dump();

  const std::string adas_download = "/download/" + std::to_string(ada_id);
  const std::string bens_download = "/download/" + std::to_string(ben_id);
  auto downloads = [this](int64_t id) {
    return count("SELECT downloads FROM nb_attachments WHERE id = " + std::to_string(id));
  };
  auto savedAs = [](const HttpResult& res) { return res.header("Content-Disposition"); };
  auto adasRowIsClosedTo = [&](Browser& reader) {
    for (const HeaderList& form : {HeaderList{}, HeaderList{{"Range", "bytes=0-9"}}}) {
      HttpResult res = reader.request("GET", adas_download, form);
      EXPECT_EQ(res.status, 404);
      EXPECT_EQ(res.body.find("resign"), std::string::npos);
      EXPECT_EQ(savedAs(res), "");
    }
    EXPECT_EQ(reader.request("HEAD", adas_download).status, 404);
  };

  // Before Ben publishes: Ada's row by id is closed to him and to a visitor; the file's address
  // sends Ben to his own row, under his own name.
  adasRowIsClosedTo(ben);
  adasRowIsClosedTo(guest);
  EXPECT_EQ(guest.get(address).status, 404);
  HttpResult by_address = ben.get(address);
  EXPECT_EQ(by_address.status, 302);
  EXPECT_EQ(by_address.header("Location").rfind(bens_download + "/", 0), 0u)
      << by_address.header("Location");
  HttpResult own = ben.get(bens_download);
  EXPECT_EQ(own.status, 200);
  EXPECT_NE(savedAs(own).find("notes.txt"), std::string::npos);
  EXPECT_EQ(own.body, bytes);

  // Ben shows his own copy, with a link to Ada's id too (his use is recorded on his row).
  const int64_t post = newPost(ben, "My notes: [notes](" + bens_download + ") and [the same](" +
                                        adas_download + ")");
  adasRowIsClosedTo(ben);
  adasRowIsClosedTo(guest);
  HttpResult shared = guest.get(bens_download);
  EXPECT_EQ(shared.status, 200);
  EXPECT_NE(savedAs(shared).find("notes.txt"), std::string::npos);
  EXPECT_EQ(shared.body, bytes);
  by_address = guest.get(address);
  EXPECT_EQ(by_address.status, 302);
  EXPECT_EQ(by_address.header("Location").rfind(bens_download + "/", 0), 0u);
  // The visitor's view of Ben's thread: his card under his name; Ada's id is a plain link.
  const std::string page = threadSeenBy(guest, post);
  EXPECT_NE(page.find("class=\"nb-file-card\" href=\"" + bens_download), std::string::npos);
  EXPECT_EQ(page.find("resignation"), std::string::npos);
  EXPECT_EQ(page.find("data-attach-id=\"" + std::to_string(ada_id) + "\""), std::string::npos);

  // Ada still downloads her own row under her own name.
  HttpResult hers = ada.get(adas_download);
  EXPECT_EQ(hers.status, 200);
  EXPECT_NE(savedAs(hers).find("resignation-letter.txt"), std::string::npos);
  EXPECT_EQ(hers.body, bytes);
  // Each row counted its own downloads: Ada's one, Ben's his own and the visitor's.
  EXPECT_EQ(downloads(ada_id), 1);
  EXPECT_EQ(downloads(ben_id), 2);
}

// An id tells nothing of a row its reader may not fetch: to a visitor, to another member and to
// a member who uploaded the same bytes, every way of asking for a private row by its id
// answers exactly as for an id of no row, and a save that links it names it as gone as it
// names the id of no row.
TEST_F(ForeignLinksJourney, APrivateRowByItsIDAnswersAsNoRow) {
  Browser ada(port_), ben(port_), cleo(port_), guest(port_);
  ASSERT_GT(registerMember(ada, "ledger_ada"), 0);
  ASSERT_GT(registerMember(ben, "ledger_ben"), 0);
  ASSERT_GT(registerMember(cleo, "ledger_cleo"), 0);
  const std::string bytes = "Dues owed by the crew of the Petrel: 12 crowns.\n";
  auto upload = [&bytes](Browser& who, const std::string& name) {
    Value answer = parsed(who.upload("/api/v1/attach/upload", "file", name, bytes));
    EXPECT_TRUE(succeeded(answer)) << answer.dump();
    return answer["data"].value("id", int64_t{0});
  };
  const int64_t private_id = upload(ada, "ledger.txt");
  upload(cleo, "copy.txt");
  const int64_t no_row = private_id + 1000;
  auto asked = [](Browser& who, int64_t id) {
    const std::string path = "/download/" + std::to_string(id) + "/ledger.txt";
    std::vector<HttpResult> answers = {who.get(path), who.request("HEAD", path),
                                       who.request("GET", path, {{"Range", "bytes=0-9"}}),
                                       who.request("GET", path, {{"If-None-Match", "*"}}),
                                       who.request("GET", path + "?thumb=1")};
    std::vector<std::string> seen;
    for (HttpResult& answer : answers) {
      answer.headers.remove("Date");
      std::string text = std::to_string(answer.status) + "\n";
      for (const auto& [name, value] : answer.headers.all()) text += name + ": " + value + "\n";
      seen.push_back(text + "\n" + answer.body);
    }
    return seen;
  };
  for (Browser* reader : {&guest, &ben, &cleo}) {
    EXPECT_EQ(asked(*reader, private_id), asked(*reader, no_row));
  }
  const std::string linked = "/download/" + std::to_string(private_id) + "/ledger.txt";
  const std::string nothing = "/download/" + std::to_string(no_row) + "/ledger.txt";
  for (Browser* author : {&ben, &cleo}) {
    Value saved = author->api("/api/v1/post", {{"title", "Dues of the Petrel crew"},
                                               {"body", "[a](" + linked + ") [b](" + nothing + ")"},
                                               {"board_id", "1"},
                                               {"post_type", "text"}});
    ASSERT_TRUE(succeeded(saved)) << saved.dump();
    EXPECT_EQ(saved["data"]["missing_files"], Value::array({linked, nothing})) << saved.dump();
  }
  EXPECT_EQ(count("SELECT downloads FROM nb_attachments WHERE id = " + std::to_string(private_id)),
            0);
}

}  // namespace
}  // namespace nb::journey
