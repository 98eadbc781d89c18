// The site-page content store: stems and paths, validation of edits, overlays on disk, the
// merging of sources and the fallback language.
#include "site/pages/public_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "tests/src/site/pages/scratch_site.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

using testing::ScratchSiteTest;

// Tests how a public page's title and body are edited, stored and put together from language
// files, rows of nb_pages and overlays saved under the cache folder. A later source in that order
// wins, field by field, and a blank value never hides an earlier one. Tests lay out sources in a
// scratch folder and compare the readers: ResolvePublicPageContent also falls back to another
// language, while EffectivePublicPageContent stays within the one asked for. A second fixture adds
// the database for the tests that need rows.
std::string repeat(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Going through Value takes care of the JSON escaping, so titles and bodies may contain markup and
// quotes.
std::string pageJSON(const std::string& title, const std::string& body) {
  return Value{{"page.title", title}, {"page.body", body}}.dump();
}

class PublicPagesTest : public ScratchSiteTest {
 protected:
  // Edits use the same two keys that the readers return, so a saved edit can be compared directly
  // with what comes back.
  PublicPageContent edit(const std::string& title, const std::string& body) {
    return {{"page.title", title}, {"page.body", body}};
  }
};

TEST_F(PublicPagesTest, SitePageStemsAndTheirPaths) {
  // Custom stems are matched without regard to case and the route keeps the spelling asked for, so
  // "Help-Center" is a page. Built-in stems must match exactly, which is why "Terms" is not.
  ASSERT_FALSE(CreateCustomPublicPage("help-center", "Help", "en"));
  struct Case {
    // Holds its own length, because one row is "terms", a NUL byte and "x": 7 bytes that would
    // read as plain "terms" if cut at the NUL.
    std::string stem;
    bool site_page;
    const char* route;
  } cases[] = {
      {"terms", true, "/terms"},
      {"  terms\t", true, "/terms"},
      {"Terms", false, "/"},
      {"help-center", true, "/help-center"},
      {"Help-Center", true, "/Help-Center"},
      {"latest", false, "/"},
      {"", false, "/"},
      {"..", false, "/"},
      {"/", false, "/"},
      {"terms/../privacy", false, "/"},
      {"%2e%2e", false, "/"},
      {std::string("terms\0x", 7), false, "/"},
      {repeat("a", 5000), false, "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPublicPageOverlayStem(c.stem), c.site_page) << c.stem;
    // Whatever is not a site page gets the route "/", with nothing of the input in it.
    EXPECT_EQ(PublicPageRoutePath(c.stem), c.route) << c.stem;
  }
}

TEST_F(PublicPagesTest, OverlayPathsNeverLeaveTheirFolder) {
  // Both parts are normalised before the path is built: blanks go, "EN_us" becomes "en" and "zh"
  // becomes "zh-cn".
  EXPECT_EQ(PublicPageOverlayPath(" EN_us ", " terms "), "./cache/public_pages/en/terms.json");
  EXPECT_EQ(PublicPageOverlayPath("zh", "privacy"), "./cache/public_pages/zh-cn/privacy.json");
  const std::string hostile[] = {
      "..",   "../..", "a/b", "%2e%2e",         ".hidden",
      "a\\b", "a.b",   "-x",  repeat("a", 300), std::string("en\0/x", 5)};
  // A bad name is tried once as the language and once as the stem, with the other part valid, so
  // the message shows which of the two was refused.
  for (const std::string& bad : hostile) {
    EXPECT_EQ(PublicPageOverlayPath(bad, "terms"), "") << bad;
    EXPECT_EQ(PublicPageOverlayPath("en", bad), "") << bad;
    EXPECT_EQ(SavePublicPageOverlay(bad, "terms", edit("T", "B")).message(),
              "invalid public page language")
        << bad;
    EXPECT_EQ(SavePublicPageOverlay("en", bad, edit("T", "B")).message(),
              "invalid public page stem")
        << bad;
    // The returned error is true when there is one, so this expects a refusal.
    EXPECT_TRUE(DeletePublicPageOverlay(bad, "terms")) << bad;
    EXPECT_FALSE(PublicPageOverlayConfigured(bad, "terms")) << bad;
    // Empty means without any keys. A valid page that merely has no text still returns both keys
    // with blank values.
    EXPECT_TRUE(ResolvePublicPageContent("en", bad).empty()) << bad;
  }
  // None of the refused saves may have created even the folder.
  EXPECT_FALSE(exists("./cache/public_pages"));
}

TEST_F(PublicPagesTest, EditsAreValidatedInOrder) {
  // The title limit counts characters: 120 of these are 360 bytes in UTF-8 and pass, 121 fail. The
  // body limit counts bytes, 32768 at most. Both are measured after trimming, so blanks around a
  // full-length text do no harm.
  const std::string han_120 = repeat("页", 120);
  // The body rules work on patterns in the text. The sentence with "online = always" is refused
  // because it reads like an event attribute, whereas "scripting" and "bodybuilding" pass since
  // they open no tag. Letter case and a blank after "<" or before the colon do not get a forbidden
  // form through.
  struct Case {
    std::string title;
    std::string body;
    const char* error;  // "" when accepted
  } cases[] = {
      {han_120, "", ""},
      {han_120 + "页", "", "page title exceeds 120 characters"},
      {"  " + han_120 + "  ", "", ""},
      {"T", repeat("a", 32768), ""},
      {"T", repeat("a", 32769), "page body exceeds max length (32768 bytes)"},
      {"T", "  " + repeat("a", 32768) + "\n", ""},
      {std::string("a\0b", 3), "", "illegal control characters are not allowed"},
      {"T", std::string("<p>\0</p>", 8), "illegal control characters are not allowed"},
      {"T", "<p>x</p>< /SCRIPT>", "forbidden HTML tags are not allowed"},
      {"T", "<IFRAME src=x>", "forbidden HTML tags are not allowed"},
      {"T", "<svg/onload=1>", "forbidden HTML tags are not allowed"},
      {"T", "<p>we are online = always</p>", "inline event attributes are not allowed"},
      {"T", "<a href=\"JavaScript :alert(1)\">x</a>",
       "javascript:/vbscript: protocols are not allowed"},
      {"T", "<a href=\"data: text/html;base64,x\">x</a>", "data:text/html is not allowed"},
      {"T", "<p>scripting and bodybuilding are fine</p>", ""},
      {"<script>", "", ""},  // the title is plain text, escaped where shown
  };
  for (const Case& c : cases) {
    Result<SanitizedPublicPage> page = SanitizePublicPageHTML(c.title, c.body);
    EXPECT_EQ(page ? "" : page.error().message(), c.error) << c.title << " / " << c.body;
  }
  // An accepted edit comes back trimmed, and this is the form to be stored.
  Result<SanitizedPublicPage> trimmed = SanitizePublicPageHTML("  Title \n", "\t<p>x</p>  ");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->title, "Title");
  EXPECT_EQ(trimmed->body, "<p>x</p>");
}

TEST_F(PublicPagesTest, OverlayRoundTrip) {
  EXPECT_FALSE(PublicPageOverlayConfigured("en", "terms"));
  // Language, stem and both texts are given with blanks around them; the file name and content
  // below show that all four are trimmed.
  ASSERT_FALSE(SavePublicPageOverlay(" en ", " terms ", edit("  New terms ", " <p>A & B</p> ")));
  EXPECT_EQ(read("./cache/public_pages/en/terms.json"),
            "{\n  \"page.body\": \"\\u003cp\\u003eA \\u0026 B\\u003c/p\\u003e\",\n"
            "  \"page.title\": \"New terms\"\n}");
  EXPECT_TRUE(PublicPageOverlayConfigured("en", "terms"));
  PublicPageContent page = EffectivePublicPageContent("en", "terms");
  EXPECT_EQ(page["page.title"], "New terms");
  EXPECT_EQ(page["page.body"], "<p>A & B</p>");

  // Saving again replaces the file; a refused edit leaves it as it was.
  ASSERT_FALSE(SavePublicPageOverlay("en", "terms", edit("Shorter", "")));
  EXPECT_EQ(SavePublicPageOverlay("en", "terms", edit(repeat("x", 121), "")).message(),
            "page title exceeds 120 characters");
  EXPECT_EQ(EffectivePublicPageContent("en", "terms")["page.title"], "Shorter");

  ASSERT_FALSE(DeletePublicPageOverlay("en", "terms"));
  EXPECT_FALSE(PublicPageOverlayConfigured("en", "terms"));
  EXPECT_FALSE(DeletePublicPageOverlay("en", "terms"));  // already gone: success
  // A missing file is no error, but a stem that is not a site page is one.
  EXPECT_EQ(DeletePublicPageOverlay("en", "latest").message(), "invalid public page stem");

  std::filesystem::create_directories("./cache/public_pages/en/about.json");
  EXPECT_FALSE(PublicPageOverlayConfigured("en", "about"));  // a folder is no overlay
}

TEST_F(PublicPagesTest, SourcesMergeOnlyNonBlankValues) {
  // The file starts with the three bytes of a UTF-8 byte order mark, which must be skipped for the
  // JSON to parse. It also has a key beyond the usual two, which is passed through.
  write("language/en/public/terms.json",
        "\xEF\xBB\xBF" + Value{{"page.title", "Shipped"},
                               {"page.body", "<p>Shipped body</p>"},
                               {"page.extra", "kept"}}
                             .dump());
  // The overlay's body is just blanks, so the title is taken from here and the body from the
  // shipped file.
  write("cache/public_pages/en/terms.json", pageJSON("Edited", "   "));
  PublicPageContent page = ResolvePublicPageContent("en", "terms");
  EXPECT_EQ(page["page.title"], "Edited");
  EXPECT_EQ(page["page.body"], "<p>Shipped body</p>");
  EXPECT_EQ(page["page.extra"], "kept");

  // A file with any member that is not a text contributes nothing; so does broken JSON.
  write("language/en/public/about.json", R"({"page.title": "About", "page.body": 5})");
  write("cache/public_pages/en/about.json", R"({"page.title": "Half written)");
  PublicPageContent about = EffectivePublicPageContent("en", "about");
  // The title "About" is lost as well, because its file is rejected as a whole. Both keys are
  // still there, blank, so a caller finds them.
  EXPECT_EQ(about, (PublicPageContent{{"page.title", ""}, {"page.body", ""}}));
}

TEST_F(PublicPagesTest, BlankTextsComeFromTheFallbackLanguage) {
  write("language/en/public/privacy.json", pageJSON("Privacy", "  <p>English</p>\n"));
  write("language/zh-cn/public/privacy.json", pageJSON("隐私政策", " "));
  // The Chinese file has a title but a blank body. The choice is made per text, so the page mixes
  // a Chinese title with the English body.
  PublicPageContent zh = ResolvePublicPageContent("zh-cn", "privacy");
  EXPECT_EQ(zh["page.title"], "隐私政策");
  EXPECT_EQ(zh["page.body"], "<p>English</p>");  // trimmed
  // The console edits one language only.
  EXPECT_EQ(EffectivePublicPageContent("zh-cn", "privacy")["page.body"], "");

  // Now the fallback language is the one asked for, so there is nothing further to turn to and the
  // body stays blank.
  setDefaultLocale("zh-cn");
  EXPECT_EQ(ResolvePublicPageContent("zh-cn", "privacy")["page.body"], "");
  EXPECT_TRUE(ResolvePublicPageContent("fr", "terms") ==
              (PublicPageContent{{"page.title", ""}, {"page.body", ""}}));
}

TEST_F(PublicPagesTest, CustomPageWithoutTextInTheLanguageShowsTheFallbackOverlay) {
  ASSERT_FALSE(CreateCustomPublicPage("faq", "Questions", "en"));
  ASSERT_FALSE(SavePublicPageOverlay("en", "faq", edit(" Questions ", " <p>Ask</p> ")));
  // The page was created and saved in English only, so the Chinese reader gets both texts from the
  // English overlay, trimmed.
  PublicPageContent page = ResolvePublicPageContent("zh-cn", "faq");
  EXPECT_EQ(page["page.title"], "Questions");
  EXPECT_EQ(page["page.body"], "<p>Ask</p>");
  // The other spelling is a site page, but its files are looked up under that spelling.
  EXPECT_TRUE(IsPublicPageOverlayStem("FAQ"));
  PublicPageContent other = ResolvePublicPageContent("en", "FAQ");
  EXPECT_EQ(other["page.title"], "");
  EXPECT_EQ(other["page.body"], "");
}

TEST_F(PublicPagesTest, ApplyOverlayKeepsTheBaseForOtherStems) {
  const PublicPageContent base = {{"page.title", "Base"}, {"page.body", "<p>b</p>"}};
  // A stem that is not a site page returns the base untouched.
  EXPECT_EQ(ApplyPublicPageOverlay(base, "en", "nope"), base);
  // The overlay has a blank body, so only the title of the base is replaced.
  write("cache/public_pages/en/conduct.json", pageJSON("Rules", ""));
  PublicPageContent applied = ApplyPublicPageOverlay(base, "en", "conduct");
  EXPECT_EQ(applied["page.title"], "Rules");
  EXPECT_EQ(applied["page.body"], "<p>b</p>");
}

// Adds a database holding nothing but the nb_pages table, whose columns allow a blank title and a
// NULL body.
class PublicPagesDBTest : public PublicPagesTest {
 protected:
  void SetUp() override {
    // This override hides the base SetUp, and GoogleTest will not call that one by itself. Without
    // the call there would be no scratch site under these tests.
    PublicPagesTest::SetUp();
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(
        db_.RunSQL("CREATE TABLE nb_pages (slug VARCHAR(64) NOT NULL PRIMARY KEY, "
                   "title VARCHAR(255) NOT NULL DEFAULT '', body MEDIUMTEXT NULL, "
                   "updated_at INT NOT NULL DEFAULT 0)"));
    ASSERT_FALSE(db_.Init("nb_"));
  }
  testing::TestDatabase db_;
};

TEST_F(PublicPagesDBTest, StoredRowBeatsTheLanguageFileButNotTheOverlay) {
  // One row for each situation: both texts present, a blank body, nothing usable (blank title,
  // NULL body), and a stem that later becomes a custom page.
  ASSERT_FALSE(
      db_.Exec("INSERT INTO nb_pages (slug, title, body) VALUES "
               "('terms', 'Row terms', '<p>Row body</p>'), ('privacy', 'Row privacy', '  '), "
               "('about', '', NULL), ('faq', 'Row faq', 'never read')"));
  write("language/en/public/terms.json", pageJSON("File terms", "<p>File body</p>"));
  write("language/en/public/privacy.json", pageJSON("File privacy", "<p>File privacy</p>"));
  write("language/en/public/about.json", pageJSON("File about", "<p>File about</p>"));

  PublicPageContent terms = ResolvePublicPageContent("en", "terms");
  EXPECT_EQ(terms["page.title"], "Row terms");
  EXPECT_EQ(terms["page.body"], "<p>Row body</p>");
  PublicPageContent privacy = ResolvePublicPageContent("en", "privacy");
  EXPECT_EQ(privacy["page.title"], "Row privacy");
  // The row's body is blank, so this text comes from the file although the title above came from
  // the row.
  EXPECT_EQ(privacy["page.body"], "<p>File privacy</p>");
  EXPECT_EQ(ResolvePublicPageContent("en", "about")["page.title"], "File about");

  write("cache/public_pages/en/terms.json", pageJSON("Overlay terms", ""));
  EXPECT_EQ(ResolvePublicPageContent("en", "terms")["page.title"], "Overlay terms");

  // A custom page never reads the table.
  ASSERT_FALSE(CreateCustomPublicPage("faq", "", "zh-cn"));
  PublicPageContent faq = ResolvePublicPageContent("zh-cn", "faq");
  // Neither "Row faq" nor "never read" shows up. With a blank label the title is the stem, and the
  // body is an empty paragraph.
  EXPECT_EQ(faq["page.title"], "faq");
  EXPECT_EQ(faq["page.body"], "<p></p>");
}


// The set-up stores the built-in pages in its own language (Chinese rows, English ones after the
// brand seed). Such a row speaks the reader's language through the language files; a row the
// operator wrote is shown as written in every language, and the console's "shipped text" note
// follows what the reader sees.
TEST_F(PublicPagesDBTest, SetUpTextsFollowTheReaderAndWrittenOnesStay) {
  write("language/en/public/privacy.json", pageJSON("Privacy policy", "<p>English file</p>"));
  write("language/zh-cn/public/privacy.json", pageJSON("隐私政策", "<p>中文文件</p>"));
  // The row says "Privacy Policy" and the language file "Privacy policy". That one letter, like
  // the different bodies, shows which source a text came from.
  const std::string english_title = "Privacy Policy";
  const std::string english_body =
      "We collect account, posting, and access logs to operate the community.";
  const std::string chinese_title = "隐私政策";
  const std::string chinese_body = "我们收集账号、发帖与访问日志用于运营社区。";
  // What a reader should see in one language; shipped is the answer expected from
  // PublicPageShowsShippedText.
  struct Shown {
    std::string title, body;
    bool shipped;
  };
  const Shown en_file{"Privacy policy", "<p>English file</p>", true};
  const Shown zh_file{"隐私政策", "<p>中文文件</p>", true};
  // One state of the stored row, with the outcome for an English and a Chinese reader. A set-up
  // text is recognised in either language and with blanks around it, separately for title and
  // body. If just one of the two was written by the operator, the other still follows the reader,
  // but the page no longer counts as shipped.
  const struct {
    const char* what;
    std::string title, body;
    Shown en, zh;
  } cases[] = {
      {"set-up default in English", english_title, english_body, en_file, zh_file},
      {"set-up default in Chinese", chinese_title, chinese_body, en_file, zh_file},
      {"mixed set-up texts", chinese_title, " " + english_body + "\n", en_file, zh_file},
      {"written by the operator", "Our privacy", "<p>Ours</p>",
       {"Our privacy", "<p>Ours</p>", false}, {"Our privacy", "<p>Ours</p>", false}},
      {"title restored to a default, body written", english_title, "<p>Ours</p>",
       {"Privacy policy", "<p>Ours</p>", false}, {"隐私政策", "<p>Ours</p>", false}},
      {"written, then restored to the default", english_title, english_body, en_file, zh_file},
  };
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_pages (slug, title, body) VALUES ('privacy', '', '')"));
  // The cases rewrite the same row one after another. The last one follows rows with written
  // texts, so it also shows that only the present content counts, not that the row was once
  // edited.
  for (const auto& c : cases) {
    ASSERT_FALSE(DB()->ExecSQL("UPDATE nb_pages SET title = ?, body = ? WHERE slug = 'privacy'",
                               {c.title, c.body}));
    // Both pairs have the same type, a character pointer with a Shown, as a braced list in a range
    // loop requires.
    for (const auto& [lang, want] : {std::pair{"en", c.en}, std::pair{"zh-cn", c.zh}}) {
      PublicPageContent shown = ResolvePublicPageContent(lang, "privacy");
      EXPECT_EQ(shown["page.title"], want.title) << c.what << " / " << lang;
      EXPECT_EQ(shown["page.body"], want.body) << c.what << " / " << lang;
      EXPECT_EQ(EffectivePublicPageContent(lang, "privacy")["page.title"], want.title)
          << c.what << " / " << lang;
      EXPECT_EQ(PublicPageShowsShippedText(lang, "privacy"), want.shipped)
          << c.what << " / " << lang;
    }
  }

  // An edit saved in one language stays as written there; one that still holds a set-up text
  // (saved from a form that showed it) counts as not written.
  ASSERT_FALSE(SavePublicPageOverlay("zh-cn", "privacy", edit(english_title, english_body)));
  EXPECT_EQ(ResolvePublicPageContent("zh-cn", "privacy")["page.title"], "隐私政策");
  EXPECT_TRUE(PublicPageShowsShippedText("zh-cn", "privacy"));
  ASSERT_FALSE(SavePublicPageOverlay("zh-cn", "privacy", edit("我们的隐私", "<p>我们写的</p>")));
  EXPECT_EQ(ResolvePublicPageContent("zh-cn", "privacy")["page.title"], "我们的隐私");
  EXPECT_FALSE(PublicPageShowsShippedText("zh-cn", "privacy"));
  // The written overlay belongs to Chinese alone; English still shows its language file.
  EXPECT_EQ(ResolvePublicPageContent("en", "privacy")["page.title"], "Privacy policy");
  EXPECT_TRUE(PublicPageShowsShippedText("en", "privacy"));
}

}  // namespace
}  // namespace nb
