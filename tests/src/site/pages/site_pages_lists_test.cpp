// The custom-page list and the footer navigation list: stem rules, create and delete, the
// files under ./cache and the link target rules.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "site/pages/public_pages.h"
#include "site/pages/site_pages_custom.h"
#include "site/pages/site_pages_nav.h"
#include "tests/src/site/pages/scratch_site.h"

namespace nb {
namespace {

using testing::ScratchSiteTest;

// Exercises the custom-page list and the footer navigation list through their public load, save,
// create and delete calls, then looks at the JSON files those calls leave under ./cache. The two
// lists are linked: creating a custom page also adds a footer entry and a first overlay, and
// deleting it takes them away again. Tests that touch files run in the scratch folder of the base
// fixture, because the paths are relative to the working folder. A test that writes a list file by
// hand after a load forgets the loaded list first, so that the next load reads the new file.
std::vector<std::string> stemsOf(const std::vector<SitePageNavItem>& items) {
  std::vector<std::string> stems;
  for (const SitePageNavItem& item : items) stems.push_back(item.Stem);
  return stems;
}

// Stems are trimmed and lowercased before they are judged, so "  Help-Center " passes and "Admin"
// is caught as reserved. The length runs from 2 to 32: "a" fails with the pattern message, while
// 33 letters have a message of their own. The entry with a NUL passes its length of 4 explicitly,
// since a plain literal would end at "ab" and be valid.
TEST(CustomStemRules, Table) {
  const std::string pattern_message =
      "page stem must be lowercase letters, digits, hyphen; start with a letter";
  struct Case {
    std::string stem;
    std::string error;  // "" when valid
  } cases[] = {
      {"help-center", ""},
      {"  Help-Center ", ""},
      {"latest", ""},
      {"ab", ""},
      {std::string(32, 'a'), ""},
      {"", "page stem is required"},
      {"   ", "page stem is required"},
      {std::string(33, 'a'), "page stem too long"},
      {std::string(5000, 'a'), "page stem too long"},
      {"a", pattern_message},
      {"1abc", pattern_message},
      {"-abc", pattern_message},
      {"..", pattern_message},
      {"a/b", pattern_message},
      {"a..b", pattern_message},
      {"%2e%2e", pattern_message},
      {"ab_c", pattern_message},
      {"über", pattern_message},
      {std::string("ab\0c", 4), pattern_message},
      {"terms", "page stem is reserved"},
      {"login", "page stem is reserved"},
      {"Admin", "page stem is reserved"},
      {"help", "page stem is reserved"},
  };
  for (const Case& c : cases) {
    // An Error tests true when it holds a failure, so a valid stem is compared as the empty
    // string.
    Error err = ValidateCustomPublicPageStem(c.stem);
    EXPECT_EQ(err ? err.message() : "", c.error) << c.stem;
  }
}

class SitePagesListsTest : public ScratchSiteTest {};

// Follows one create call through all it touches: the list in memory, the JSON file, the footer,
// the overlay and the label lookup. The untidy stem, label and locale show that each is normalised
// before it is stored.
TEST_F(SitePagesListsTest, CreatingAPageAddsItsEntryFooterLinkAndFirstOverlay) {
  ASSERT_FALSE(CreateCustomPublicPage("  Help-Center ", " Help ", "EN"));
  std::vector<SitePageCustomItem> pages = LoadSitePagesCustom();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Stem, "help-center");
  EXPECT_EQ(pages[0].Label, "Help");
  // The first custom page gets sort 50, which puts it after the built-in footer entries, and the
  // next one gets 60.
  EXPECT_EQ(pages[0].Sort, 50);
  // The exact bytes matter here: two-space indent, keys in the order stem, label, sort, and no
  // newline at the end.
  EXPECT_EQ(read("./cache/site_pages_custom.json"),
            "{\n  \"items\": [\n    {\n      \"stem\": \"help-center\",\n"
            "      \"label\": \"Help\",\n      \"sort\": 50\n    }\n  ]\n}");

  std::vector<SitePageNavItem> nav = LoadSitePagesNav();
  ASSERT_EQ(nav.size(), 5u);
  EXPECT_EQ(stemsOf(nav),
            (std::vector<std::string>{"terms", "privacy", "about", "conduct", "help-center"}));
  EXPECT_TRUE(nav[4].Enabled);
  EXPECT_EQ(nav[4].Label, "Help");
  EXPECT_EQ(nav[4].URL, "/help-center");
  EXPECT_EQ(nav[4].Sort, 50);

  // The page was created with locale "EN", yet its overlay is found under "en". Its title comes
  // from the trimmed label and its body starts as an empty paragraph.
  PublicPageContent overlay = EffectivePublicPageContent("en", "help-center");
  EXPECT_EQ(overlay["page.title"], "Help");
  EXPECT_EQ(overlay["page.body"], "<p></p>");
  EXPECT_EQ(CustomPublicPageLabel("HELP-CENTER"), "Help");
  EXPECT_EQ(AllEditablePublicPageStems().back(), "help-center");

  EXPECT_EQ(CreateCustomPublicPage("help-center", "", "en").message(), "page stem already exists");
  // An empty label falls back to the stem, so this page is labelled "faq".
  ASSERT_FALSE(CreateCustomPublicPage("faq", "", "en"));
  EXPECT_EQ(LoadSitePagesCustom()[1].Label, "faq");
  EXPECT_EQ(LoadSitePagesCustom()[1].Sort, 60);
  // A label of 65 characters is refused and one of 64 is accepted. The second call reuses the stem
  // "guide", so it also shows that the refused call left no page behind; otherwise it would fail
  // as a duplicate.
  EXPECT_EQ(CreateCustomPublicPage("guide", std::string(65, 'x'), "en").message(),
            "label too long");
  EXPECT_FALSE(CreateCustomPublicPage("guide", std::string(64, 'x'), "en"));
}

TEST_F(SitePagesListsTest, TwentyPagesIsTheLimit) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(CreateCustomPublicPage("page-" + std::to_string(i), "", "en")) << i;
  }
  // The limit is checked before the duplicate rule: page-3 already exists, but the message is
  // still about the limit. The footer then holds 4 built-in entries plus 20 custom ones, 24 in
  // all.
  EXPECT_EQ(CreateCustomPublicPage("one-more", "", "en").message(), "custom page limit reached");
  EXPECT_EQ(CreateCustomPublicPage("page-3", "", "en").message(), "custom page limit reached");
  EXPECT_EQ(LoadSitePagesNav().size(), 24u);
}

TEST_F(SitePagesListsTest, DeletingAPageRemovesEverythingItOwned) {
  ASSERT_FALSE(CreateCustomPublicPage("faq", "FAQ", "en"));
  // Sets up what must go and what must stay: a second overlay of the page in another locale, an
  // overlay of a built-in page, and a language file that has the same stem as the deleted page.
  // Deletion removes the page's overlays in both locales but leaves the language folder alone.
  ASSERT_FALSE(SavePublicPageOverlay("zh-cn", "faq", {{"page.title", "问答"}}));
  write("cache/public_pages/en/terms.json", R"({"page.title": "kept"})");
  write("language/en/public/faq.json", R"({"page.title": "shipped"})");

  EXPECT_EQ(DeleteCustomPublicPage("terms").message(), "not a custom page");
  EXPECT_EQ(DeleteCustomPublicPage("nope").message(), "not a custom page");
  // The stem is normalised for deletion too, so " FAQ " finds "faq". The built-in "terms" was
  // refused above because only custom pages can be deleted.
  ASSERT_FALSE(DeleteCustomPublicPage(" FAQ "));
  EXPECT_TRUE(LoadSitePagesCustom().empty());
  EXPECT_FALSE(IsPublicPageOverlayStem("faq"));
  EXPECT_EQ(stemsOf(LoadSitePagesNav()),
            (std::vector<std::string>{"terms", "privacy", "about", "conduct"}));
  EXPECT_FALSE(exists("cache/public_pages/en/faq.json"));
  EXPECT_FALSE(exists("cache/public_pages/zh-cn/faq.json"));
  EXPECT_TRUE(exists("cache/public_pages/en/terms.json"));
  EXPECT_TRUE(exists("language/en/public/faq.json"));
}

TEST_F(SitePagesListsTest, CustomListFileIsCleanedWhenLoaded) {
  // The file starts with a UTF-8 byte order mark, which the loader has to skip. Adjacent literals
  // are joined before the + is applied, so the mark and the JSON form one string.
  write("cache/site_pages_custom.json",
        "\xEF\xBB\xBF"
        R"({"items": [
          {"stem": " Zeta ", "label": "Z", "sort": 70},
          {"stem": "alpha", "label": ")" +
            std::string(70, 'l') + R"(", "sort": 70},
          {"stem": "zeta", "label": "duplicate", "sort": 1},
          {"stem": "terms", "label": "reserved", "sort": 1},
          {"stem": "../etc", "label": "bad", "sort": 1},
          {"stem": "beta"}
        ]})");
  std::vector<SitePageCustomItem> pages = LoadSitePagesCustom();
  // Of six items three survive. The second "zeta" loses to the first, "terms" is reserved and
  // "../etc" breaks the stem pattern. The order is by sort and then by stem: beta has no sort and
  // counts as 0, then alpha and zeta tie at 70.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].Stem, "beta");
  EXPECT_EQ(pages[0].Sort, 0);
  EXPECT_EQ(pages[1].Stem, "alpha");
  // A label that is too long is cut to 64 characters on load, whereas creating a page with such a
  // label is refused.
  EXPECT_EQ(pages[1].Label, std::string(64, 'l'));
  EXPECT_EQ(pages[2].Stem, "zeta");
  EXPECT_EQ(pages[2].Label, "Z");
}

TEST_F(SitePagesListsTest, BrokenCustomListFilesGiveNoPages) {
  // In turn: cut-off JSON, a sort given as a string, a fractional sort, items as an object, and an
  // array at the top level. A wrong type in one item discards the whole list, unlike a bad stem,
  // which drops only its own item.
  const char* broken[] = {
      "{\"items\": [{\"stem\": \"faq\"",
      R"({"items": [{"stem": "faq", "sort": "10"}]})",
      R"({"items": [{"stem": "faq", "sort": 1.5}]})",
      R"({"items": {"stem": "faq"}})",
      R"(["faq"])",
  };
  for (const char* text : broken) {
    // Without this, a list remembered from the previous case could answer the load and the new
    // file would go unread.
    forgetSitePagesCustomForTesting();
    write("cache/site_pages_custom.json", text);
    EXPECT_TRUE(LoadSitePagesCustom().empty()) << text;
  }
}

// An empty URL becomes "/" plus the stem, and an accepted one is trimmed but otherwise kept as
// typed, so "&amp;" stays in the result. The checks see through character references:
// "/&#x2e;&#x2e;/admin" reads as "/../admin" and is refused as traversal. The control-character
// cases split their literals because "\x01b" would be read as one longer hex escape.
TEST(SitePageNavURL, LinkTargetRules) {
  struct Case {
    const char* url;
    const char* result;  // the URL kept, or the error
  } cases[] = {
      {"", "/terms"},
      {"   ", "/terms"},
      {" /terms?x=1#y ", "/terms?x=1#y"},
      {"//cdn.example.com/x", "//cdn.example.com/x"},
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"HTTP://Example.com", "HTTP://Example.com"},
      {"javascript:alert(1)", "unsafe url scheme"},
      {"JavaScript:alert(1)", "unsafe url scheme"},
      {"data:text/html,x", "unsafe url scheme"},
      {"VBScript:x", "unsafe url scheme"},
      {"http://", "invalid external url"},
      {"http:///path", "invalid external url"},
      {"https://exa mple.com", "invalid external url"},
      {"/a/../admin", "url path traversal denied"},
      {"/..", "url path traversal denied"},
      {"/a b", "invalid url characters"},
      {"/a\"onclick=", "invalid url characters"},
      {"/a'b", "invalid url characters"},
      {"/<x>", "invalid url characters"},
      {"terms", "url must start with / or http(s)://"},
      {"ftp://example.com", "url must start with / or http(s)://"},
      {"mailto:a@b.c", "url must start with / or http(s)://"},
      // Judged as a browser reads the href: character references decoded, controls refused.
      {"/&#x2e;&#x2e;/admin", "url path traversal denied"},
      {"/x&#34;onmouseover=alert(1)", "invalid url characters"},
      {"/x&quot;y", "invalid url characters"},
      {"/a&#9;b", "invalid url characters"},
      {"&#106;avascript:alert(1)", "url must start with / or http(s)://"},
      {"/a\tb", "invalid url characters"},
      {"/a\x01" "b", "invalid url characters"},
      {"/a\x7f" "b", "invalid url characters"},
      {"/faq?a=1&amp;b=2", "/faq?a=1&amp;b=2"},
  };
  for (const Case& c : cases) {
    Result<std::string> url = normalizeSitePageNavURL(c.url, "terms");
    EXPECT_EQ(url ? *url : url.error().message(), c.result) << c.url;
  }
}

// The saved items are normalised, not stored as given: "unknown" is dropped, and the missing
// "about" and "conduct" are added. Of the two "terms" items the later one wins, the opposite of
// the custom-page list, where the first is kept. A sort of 0 is replaced by ten times the place
// counted from 1, so privacy, second in the input, gets 20.
TEST_F(SitePagesListsTest, NavigationSaveNormalisesTheItems) {
  ASSERT_FALSE(CreateCustomPublicPage("faq", "FAQ", "en"));
  ASSERT_FALSE(SaveSitePagesNav({
      {" privacy ", false, " Data ", "", 0},
      {"faq", true, "", "https://example.com/faq", 5},
      {"unknown", true, "x", "/x", 1},
      {"terms", true, "first", "/t", 99},
      {"terms", true, "second", "/t2", 30},
  }));
  std::vector<SitePageNavItem> nav = LoadSitePagesNav();
  EXPECT_EQ(stemsOf(nav),
            (std::vector<std::string>{"faq", "privacy", "about", "terms", "conduct"}));
  EXPECT_EQ(nav[1].Sort, 20);  // sort 0 at the second position
  EXPECT_FALSE(nav[1].Enabled);
  EXPECT_EQ(nav[1].Label, "Data");
  EXPECT_EQ(nav[1].URL, "/privacy");
  EXPECT_EQ(nav[3].Label, "second");
  EXPECT_EQ(nav[3].URL, "/t2");
  EXPECT_EQ(nav[2].Sort, 30);  // about: default at position 2, tied with terms, stem order

  // Keeps the file's bytes for the comparison after the refused saves. An empty label is stored as
  // empty, not filled in from the page's own label "FAQ".
  const std::string before = read("./cache/site_pages_nav.json");
  EXPECT_NE(before.find("\"stem\": \"faq\",\n      \"enabled\": true,\n      \"label\": \"\","),
            std::string::npos)
      << before;
  EXPECT_EQ(SaveSitePagesNav({{"terms", true, "", "JAVASCRIPT:alert(1)", 10}}).message(),
            "unsafe url scheme");
  EXPECT_EQ(SaveSitePagesNav({{"terms", true, std::string(65, 'x'), "", 10}}).message(),
            "label too long");
  // A refused save must change neither the file nor the list in memory.
  EXPECT_EQ(read("./cache/site_pages_nav.json"), before);
  EXPECT_EQ(stemsOf(LoadSitePagesNav()), stemsOf(nav));
}

// The navigation file is all or nothing. One label of 65 characters discards it, so "conduct" is
// back in last place despite its sort of 1, and the default entries are enabled with empty labels.
TEST_F(SitePagesListsTest, NavigationFileWithOneBadItemCountsAsAbsent) {
  write("cache/site_pages_nav.json",
        R"({"items": [{"stem": "conduct", "enabled": true, "label": ")" + std::string(65, 'x') +
            R"(", "url": "", "sort": 1}]})");
  std::vector<SitePageNavItem> nav = LoadSitePagesNav();
  EXPECT_EQ(stemsOf(nav), (std::vector<std::string>{"terms", "privacy", "about", "conduct"}));
  for (const SitePageNavItem& item : nav) {
    EXPECT_TRUE(item.Enabled);
    EXPECT_EQ(item.Label, "");
  }

  forgetSitePagesNavForTesting();
  // The same entry with a valid label is honoured, byte order mark included: sort 1 puts "conduct"
  // first, and it stays disabled.
  write("cache/site_pages_nav.json",
        "\xEF\xBB\xBF"
        R"({"items": [{"stem": "conduct", "enabled": false, "label": "", "url": "", "sort": 1}]})");
  nav = LoadSitePagesNav();
  EXPECT_EQ(nav.front().Stem, "conduct");
  EXPECT_FALSE(nav.front().Enabled);
}

TEST_F(SitePagesListsTest, ListFilesAreReplacedWholeNeverRewrittenInPlace) {
  ASSERT_FALSE(SaveSitePagesNav({{"terms", true, "First", "", 10}}));
  const std::string first = read("cache/site_pages_nav.json");
  // Opened before the second save, so this stream stays tied to the old file. If the save
  // truncated and rewrote the file in place, the stream would show the new text instead.
  std::ifstream held("cache/site_pages_nav.json", std::ios::binary);
  ASSERT_FALSE(SaveSitePagesNav({{"terms", true, "Second", "", 10}}));
  // A reader that opened the old file still reads it whole; the path shows the new one.
  std::string old_text((std::istreambuf_iterator<char>(held)), {});
  EXPECT_EQ(old_text, first);
  EXPECT_NE(read("cache/site_pages_nav.json").find("Second"), std::string::npos);

  // Readers of the file during many saves always find a complete list.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      (void)SaveSitePagesNav({{"terms", true, "Label " + std::to_string(i), "", 10}});
    }
    done = true;
  });
  int reads = 0;
  // The second condition makes sure of at least one read, even when the writer finishes before
  // this loop starts.
  while (!done || reads == 0) {
    // Exceptions are turned off, so half-written text gives a value that is not an object and
    // fails the check below. Each save passes one item, and the other three built-in entries are
    // added, hence the size of 4.
    Value doc = Value::parse(read("cache/site_pages_nav.json"), nullptr, false);
    ASSERT_TRUE(doc.is_object() && doc["items"].size() == 4u) << "torn read " << reads;
    ++reads;
  }
  writer.join();

  // A write that cannot land leaves the list, the file and no temporary file behind.
  std::filesystem::create_directories("cache/site_pages_custom.json/blocked");
  // The list's own path is now a folder with something in it, which a file cannot replace, so the
  // create call has to report an error.
  EXPECT_TRUE(CreateCustomPublicPage("faq", "FAQ", "en"));
  EXPECT_TRUE(LoadSitePagesCustom().empty());
  for (const auto& entry : std::filesystem::directory_iterator("cache")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << entry.path();
  }
}

}  // namespace
}  // namespace nb
