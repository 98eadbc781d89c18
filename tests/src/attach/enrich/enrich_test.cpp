// Enrichment of rendered bodies against the throwaway database.
#include <gtest/gtest.h>

#include "attach/enrich/enrich.h"
#include "attach/store/attach_rows.h"
#include "attach/store/driver.h"
#include "core/db/file_access_changes.h"
#include "tests/support/forum_fixture.h"

namespace nb::enrich_test {
namespace {

class EnrichTest : public testing::ForumFixture {
 protected:
  int64_t add(const std::string& name, const std::string& ext, const std::string& mime,
              int64_t bytes, int64_t downloads, int status = 1) {
    const std::string path = "/attach/2025/01/02/" + std::string(32, 'a' + (next_ % 6)) +
                             std::to_string(next_) + "." + ext;
    ++next_;
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_attachments (user_id, attach_key, filename, storage_path, public_url, "
        "mime, ext, bytes, downloads, status) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {"k" + path, name, "attachments" + path.substr(7), path, mime, ext, bytes, downloads,
         status});
    EXPECT_TRUE(id.ok());
    paths_[*id] = path;
    return *id;
  }
  // Read by the files' uploader unless another reader is named.
  std::string enrich(const std::string& html, std::string_view lang = "zh-cn",
                     const AttachViewer& viewer = {1, false}) {
    return enrichAttachHTMLScoped(*app_, html, "post", 1, author_, lang, viewer);
  }

  int64_t author_ = 1;  // of the body
  std::map<int64_t, std::string> paths_;
  int next_ = 0;
};

TEST_F(EnrichTest, FileCardsAndPlayers) {
  const int64_t pdf = add("report.pdf", "pdf", "application/pdf", 1536, 3);
  const int64_t mp3 = add("song.mp3", "mp3", "audio/mpeg", 10, 0);
  const int64_t mp4 = add("", "mp4", "video/mp4", 10, 0);
  const int64_t png = add("pic.png", "png", "image/png", 10, 0);
  const int64_t trashed = add("old.pdf", "pdf", "application/pdf", 10, 0, 0);
  const int64_t once = add("once.txt", "txt", "text/plain", 10, 1);
  const std::string id = std::to_string(pdf);

  EXPECT_EQ(enrich("<p><a href=\"/download/" + id + "/report.pdf\">x</a></p>"),
            "<p><a class=\"nb-file-card\" href=\"/download/" + id +
                "/report.pdf\" title=\"report.pdf\" data-attach-id=\"" + id +
                "\" rel=\"nofollow ugc\"><span class=\"nb-file-card-icon\" aria-hidden=\"true\">"
                "<i class=\"bx bxs-file-pdf\"></i></span><span class=\"nb-file-card-body\"><span "
                "class=\"nb-file-card-name\">report.pdf</span><span class=\"nb-file-card-meta\">1.5 "
                "KB · 下载 3 次</span></span><span class=\"nb-file-card-action\" "
                "aria-hidden=\"true\"><i class=\"bx bx-download\"></i></span></a></p>");
  // The public path of a file becomes a card pointing at its download address.
  EXPECT_NE(enrich("<a href=\"" + paths_[pdf] + "\">r</a>").find("href=\"/download/" + id + "/report.pdf\""),
            std::string::npos);

  EXPECT_EQ(enrich("<a href=\"" + paths_[mp3] + "\">s</a>"),
            "<div class=\"nb-media-player nb-media-player--audio\" data-attach-id=\"" +
                std::to_string(mp3) + "\"><audio controls preload=\"none\" src=\"" + paths_[mp3] +
                "\" title=\"song.mp3\">您的浏览器不支持播放此音频。</audio><div "
                "class=\"nb-media-caption\">song.mp3</div></div>");
  EXPECT_EQ(enrich("<a href=\"" + paths_[mp4] + "\">v</a>"),
            "<div class=\"nb-media-player nb-media-player--video\" data-attach-id=\"" +
                std::to_string(mp4) + "\"><video controls preload=\"none\" src=\"" + paths_[mp4] +
                "\" title=\"媒体\" playsinline>您的浏览器不支持播放此视频。</video><div "
                "class=\"nb-media-caption\">媒体</div></div>");

  // The texts the cards and players print follow the reader's language.
  struct Case {
    std::string html, lang, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"<a href=\"/download/" + id + "\">x</a>", "en", "1.5 KB · 3 downloads</span>"},
           {"<a href=\"/download/" + id + "\">x</a>", "zh-cn", "1.5 KB · 下载 3 次</span>"},
           {"<a href=\"/download/" + std::to_string(once) + "\">x</a>", "en", "10 B · 1 download</span>"},
           {"<a href=\"/download/" + std::to_string(once) + "\">x</a>", "zh-cn", "10 B · 下载 1 次</span>"},
           {"<a href=\"" + paths_[mp3] + "\">s</a>", "en", ">Your browser cannot play this audio.</audio>"},
           {"<a href=\"" + paths_[mp4] + "\">v</a>", "en", "title=\"Media\" playsinline>Your browser cannot play this video.</video>"},
       }) {
    const std::string shown = enrich(c.html, c.lang);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.lang << ": " << shown;
  }

  // Images, trashed rows, unknown rows and enriched links stay plain links.
  for (const std::string& kept :
       {"<a href=\"" + paths_[png] + "\">p</a>", "<a href=\"" + paths_[trashed] + "\">t</a>",
        "<a href=\"/download/" + std::to_string(trashed) + "\">t</a>",
        std::string("<a href=\"/download/999\">n</a>"),
        "<a class=\"nb-file-card\" href=\"" + paths_[pdf] + "\">again</a>"}) {
    EXPECT_EQ(enrich(kept), kept);
  }
}

TEST_F(EnrichTest, LazyImagesWithTitles) {
  const int64_t png = add("Sunset.jpg", "jpg", "image/jpeg", 10, 0);
  const std::string placeholder =
      "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  EXPECT_EQ(enrich("<img src=\"" + paths_[png] + "\">"),
            "<img src=\"" + placeholder + "\" title=\"Sunset.jpg\" alt=\"Sunset.jpg\" data-src=\"" +
                paths_[png] + "\" data-original=\"" + paths_[png] +
                "\" decoding=\"async\" class=\"nb-img-lazy\">");
  // No attachment, alt 图片: no title, still lazy.
  std::string other = enrich("<img src=\"https://x.example/a.png\" alt=\"图片\">");
  EXPECT_EQ(other.find("title="), std::string::npos);
  EXPECT_NE(other.find("data-src=\"https://x.example/a.png\""), std::string::npos);
  EXPECT_NE(other.find("nb-img-lazy"), std::string::npos);
  // Enriching enriched HTML changes nothing.
  EXPECT_EQ(enrich(other), other);
  // Tag names in capitals are found as well.
  const std::string capitals = enrich("<P><IMG SRC=\"" + paths_[png] + "\"></P>");
  EXPECT_NE(capitals.find("title=\"Sunset.jpg\""), std::string::npos) << capitals;
  EXPECT_NE(capitals.find("nb-img-lazy"), std::string::npos) << capitals;
}

// A file lends a body its name, size and count only for a reader who may fetch it: its uploader,
// an administrator, or anyone once the uploader's own published post uses it. Another member's
// link to it is no such use.
TEST_F(EnrichTest, CardsOnlyForFilesTheReaderMaySee) {
  const int64_t pdf = add("payroll.pdf", "pdf", "application/pdf", 1536, 3);
  const int64_t mp3 = add("voicemail.mp3", "mp3", "audio/mpeg", 10, 0);
  const int64_t jpg = add("holiday.jpg", "jpg", "image/jpeg", 10, 0);
  const std::string download = "<a href=\"/download/" + std::to_string(pdf) + "\">a</a>";
  const std::string media = "<a href=\"" + paths_[mp3] + "\">b</a>";
  const std::string body = "<p>" + download + media + "<img src=\"" + paths_[jpg] +
                           "\" alt=\"shot\"></p>";
  const int64_t board = insertBoard("open", {{"category_id", 1}, {"status", 1}});
  auto useIn = [&](int64_t author) {
    const int64_t post = insertPost(
        {{"user_id", author}, {"board_id", board}, {"title", "t"}, {"body", ""}, {"status", 1}});
    for (int64_t id : {pdf, mp3, jpg}) {
      insert("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
             "VALUES (?, 'post', ?)",
             {id, post});
    }
    noteFileAccessChanged();
  };
  const AttachViewer guest{}, member{2, false}, owner{1, false}, admin{0, true};
  auto shownTo = [&](const AttachViewer& viewer) { return enrich(body, "en", viewer); };
  auto detailed = [](const std::string& html) {
    for (const char* detail : {"payroll.pdf", "1.5 KB", "voicemail.mp3", "holiday.jpg"}) {
      EXPECT_NE(html.find(detail), std::string::npos) << detail << " in " << html;
    }
  };

  useIn(2);  // member 2 links the files from a post of his own
  for (const AttachViewer& reader : {guest, member}) {
    const std::string shown = shownTo(reader);
    EXPECT_NE(shown.find("<p>" + download + media + "<img "), std::string::npos) << shown;
    for (const char* detail : {"payroll", "KB", "nb-file-card", "voicemail", "holiday"}) {
      EXPECT_EQ(shown.find(detail), std::string::npos) << detail << " in " << shown;
    }
    EXPECT_NE(shown.find("title=\"shot\""), std::string::npos) << shown;
  }
  detailed(shownTo(owner));
  detailed(shownTo(admin));

  // The whole body's files are decided with one read of their uses, and kept for the next view.
  int reads = 0;
  auto readsOfUses = [&] {
    reads = 0;
    StatementObserverScope watch([&](const std::string& sql, const Args&) {
      if (sql.find("nb_attachment_refs") != std::string::npos) ++reads;
    });
    shownTo(member);
    return reads;
  };
  noteFileAccessChanged();
  EXPECT_EQ(readsOfUses(), 1);
  EXPECT_EQ(readsOfUses(), 0);

  useIn(1);  // the uploader publishes them himself
  detailed(shownTo(guest));
  detailed(shownTo(member));
}

// Two members uploaded the same bytes: each reads the body with his own name for the file, and
// once the second shows it in a live post of his own, every reader sees it under his row; the
// first one's row by id stays hers.
TEST_F(EnrichTest, AFileTwoMembersUploadedIsShownUnderTheReadersOwnRow) {
  const int64_t adas = add("ada.jpg", "jpg", "image/jpeg", 10, 0);
  const int64_t bens = insert(
      "INSERT INTO nb_attachments (user_id, attach_key, filename, storage_path, public_url, mime, "
      "ext, bytes, status) SELECT 2, CONCAT(attach_key, '-u2'), 'ben.jpg', storage_path, "
      "public_url, mime, ext, bytes, 1 FROM nb_attachments WHERE id = ?",
      {adas});
  const std::string body = "<img src=\"" + paths_[adas] + "\"><a href=\"/download/" +
                           std::to_string(adas) + "\">d</a>";
  auto titleFor = [&](const AttachViewer& viewer) {
    const std::string shown = enrich(body, "en", viewer);
    const std::string image = shown.substr(0, shown.find('>'));
    for (const char* name : {"ada.jpg", "ben.jpg"}) {
      if (image.find(std::string("title=\"") + name + "\"") != std::string::npos) return name;
    }
    return "";
  };
  const AttachViewer guest{}, ben{2, false}, cleo{3, false};
  EXPECT_STREQ(titleFor({1, false}), "ada.jpg");
  EXPECT_STREQ(titleFor(ben), "ben.jpg");
  EXPECT_STREQ(titleFor(guest), "");
  // Ada's download address names her row: a card of it for her alone, never for Ben, though he
  // holds the same bytes, nor for anyone once he shows his own copy.
  const std::string adas_card = "data-attach-id=\"" + std::to_string(adas) + "\"";
  auto cardShownTo = [&](const AttachViewer& viewer) {
    return enrich(body, "en", viewer).find(adas_card) != std::string::npos;
  };
  EXPECT_TRUE(cardShownTo({1, false}));
  EXPECT_FALSE(cardShownTo(ben));

  const int64_t board = insertBoard("open", {{"category_id", 1}, {"status", 1}});
  const int64_t post = insertPost(
      {{"user_id", 2}, {"board_id", board}, {"title", "t"}, {"body", ""}, {"status", 1}});
  insert("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (?, 'post', ?)",
         {bens, post});
  noteFileAccessChanged();
  // In the body of a member who holds no row of it, the name of the row its own use opened:
  // Ada's stays hers, though hers is the first row of the file.
  author_ = 3;
  EXPECT_STREQ(titleFor(guest), "ben.jpg");
  EXPECT_STREQ(titleFor(cleo), "ben.jpg");
  EXPECT_STREQ(titleFor(ben), "ben.jpg");
  EXPECT_STREQ(titleFor({1, false}), "ada.jpg");
  author_ = 2;  // in Ben's body, his own name for it
  EXPECT_STREQ(titleFor(guest), "ben.jpg");
  EXPECT_STREQ(titleFor({1, false}), "ada.jpg");
  for (const AttachViewer& reader : {guest, ben, cleo}) EXPECT_FALSE(cardShownTo(reader));
  EXPECT_TRUE(cardShownTo({1, false}));
}

// A body of many attachment addresses is read in a few statements, however many it holds.
TEST_F(EnrichTest, ManyAddressesAreReadInOneBatch) {
  std::string body;
  for (int i = 0; i < 250; ++i) {
    const int64_t id = add("f" + std::to_string(i) + (i % 2 ? ".png" : ".pdf"), i % 2 ? "png" : "pdf",
                           i % 2 ? "image/png" : "application/pdf", 10, 0);
    body += i % 2 ? "<img src=\"" + paths_[id] + "\">" : "<a href=\"" + paths_[id] + "\">f</a>";
    body += "<a href=\"/attach/2025/01/02/missing" + std::to_string(i) + ".pdf\">m</a>";
  }
  for (const AttachViewer& reader : {AttachViewer{}, AttachViewer{1, false}}) {
    noteFileAccessChanged();
    int statements = 0;
    std::string shown;
    {
      StatementObserverScope watch([&](const std::string&, const Args&) { ++statements; });
      shown = enrich(body, "en", reader);
    }
    EXPECT_LE(statements, 5) << reader.user_id;
    EXPECT_EQ(shown.find("nb-file-card") != std::string::npos, reader.user_id == 1);
  }
}

TEST_F(EnrichTest, MediaWithARefusedSourceVanishes) {
  const int64_t mp3 = add("a.mp3", "mp3", "audio/mpeg", 10, 0);
  ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET public_url = '/attach/../x.mp3' WHERE id = " +
                        std::to_string(mp3)));
  EXPECT_EQ(enrich("<p><a href=\"/download/" + std::to_string(mp3) + "\">a</a></p>"), "<p></p>");
}

}  // namespace
}  // namespace nb::enrich_test
