// The main product's English texts over the Chinese factory rows that nobody has changed.
#include <array>

#include "core/schema/schema.h"
#include "core/schema/upgrade_steps.h"
#include "core/web/clock.h"
#include "core/web/product.h"

namespace nb::schema_detail {
namespace {

// Shared by the lookup table and both board updates, so that the text written to the board is the
// same one SeededTextKey recognises later.
constexpr const char* kLoungeDescription = "Welcome to the interest feed community";

// The names and the welcome text the set-up gives its category and board, in both of its
// languages, with the pack key that words them in a page's language.
struct SeededText {
  const char* key;
  const char* chinese;
  const char* english;
};

// Both languages must equal the stored texts byte for byte, or SeededTextKey no longer finds the
// key and the page shows the text as stored.
constexpr std::array<SeededText, 3> kSeededTexts = {{
    {"seed.category.general.name", "综合", "General"},
    {"seed.board.lounge.name", "大厅", "Lounge"},
    {"seed.board.lounge.description", "欢迎来到兴趣信息流社区", kLoungeDescription},
}};

struct NavTitle {
  const char* nav_key;
  const char* chinese;
  const char* english;
};

// "home" stands twice because two Chinese titles, 推荐 and 首页, both turn into "Recommended";
// whichever a row holds, one of the two updates matches it.
constexpr std::array<NavTitle, 6> kNavTitles = {{
    {"home", "推荐", "Recommended"},
    {"home", "首页", "Recommended"},
    {"popular", "热门", "Popular"},
    {"latest", "最新", "Latest"},
    {"discover", "发现", "Discover"},
    {"category", "分类", "Categories"},
}};

// `pack_key` words the setting in a page's language while it is the set-up's text; the page
// descriptions are worded by the feed pages' own keys.
struct TextSwap {
  const char* key;
  const char* chinese;
  const char* english;
  const char* pack_key = nullptr;
};

// Entries with three values leave pack_key null, which SeededSettingKey skips. The texts of the
// keys that productSettingSeeds also seeds must stay the same in both places, otherwise a freshly
// seeded value is not recognised as the set-up's own.
constexpr std::array<TextSwap, 6> kSettingTexts = {{
    {"keywords", "社区,兴趣,帖子,讨论", "community,interest,posts,discussion",
     "seed.site.keywords"},
    {"description", "内容驱动的兴趣信息流社区", "A content-driven interest feed community",
     "seed.site.description"},
    {"page_desc_popular", "全站公开热门，不受个人订阅影响。",
     "The site's most popular public posts\u2014not shaped by your subscriptions."},
    {"page_desc_latest", "全站公开帖按发布时间从新到旧排列。", "All public posts, newest first."},
    {"page_desc_discover", "按站点分类浏览，订阅后推荐流会合成你的信息流。",
     "Explore boards by category and subscribe to shape your home feed."},
    {"page_desc_category", "按分类浏览板块与话题；也可从「发现」查看全部板块。",
     "Browse boards and topics by category, or open Discover for everything."},
}};

struct PageTexts {
  const char* slug;
  const char* chinese_title;
  const char* english_title;
  const char* chinese_body;
  const char* english_body;
};

// Each slug stands once; IsFactoryPageText relies on that when it decides at the first matching
// slug.
constexpr std::array<PageTexts, 4> kPages = {{
    {"terms", "服务条款", "Terms of Service",
     "请遵守社区规则。用户发布的内容版权归作者，站点仅获展示许可。",
     "Please follow community rules. Authors retain copyright; the site receives a display "
     "license."},
    {"privacy", "隐私政策", "Privacy Policy", "我们收集账号、发帖与访问日志用于运营社区。",
     "We collect account, posting, and access logs to operate the community."},
    {"conduct", "社区公约", "Community Guidelines",
     "尊重他人、禁止人身攻击、禁止违法内容。发帖请提供可讨论的依据。",
     "Be respectful. No personal attacks or illegal content. Back claims with something "
     "discussable."},
    {"about", "关于我们", "About Us", "内容驱动的兴趣信息流社区。",
     "A content-driven interest feed community."},
}};

// The old title in the WHERE clause protects a renamed item, and is_system = 1 leaves out items
// that an operator added under the same key.
void seedNavTitles(Database& db, int64_t now_ts) {
  for (const NavTitle& nav : kNavTitles) {
    db.ExecSQL(
        "UPDATE nb_nav_items SET title = ?, updated_at = ? "
        "WHERE nav_key = ? AND is_system = 1 AND title = ?",
        {nav.english, now_ts, nav.nav_key, nav.chinese});
  }
}

void seedCategoryAndBoard(Database& db) {
  db.ExecSQL("UPDATE nb_categories SET name = 'General' WHERE slug = 'general' AND name = '综合'");
  db.ExecSQL(
      "UPDATE nb_boards SET name = 'Lounge', description = ? WHERE slug = 'lounge' AND name = "
      "'大厅'",
      {kLoungeDescription});
  // Reaches a board that was given another name, which the update above passes over, while its
  // description is still the Chinese one.
  db.ExecSQL(
      "UPDATE nb_boards SET description = ? WHERE slug = 'lounge' "
      "AND description = '欢迎来到兴趣信息流社区'",
      {kLoungeDescription});
}

// Matching on the old value makes a repeat harmless: once "keywords" holds the English list, the
// Chinese one is no longer found and the row stays.
void seedSettingTexts(Database& db) {
  for (const TextSwap& swap : kSettingTexts) {
    db.ExecSQL("UPDATE nb_settings SET v = ? WHERE k = ? AND v = ?",
               {swap.english, swap.key, swap.chinese});
  }
}

void seedPages(Database& db, int64_t now_ts) {
  for (const PageTexts& page : kPages) {
    // Must run before the update below, which changes the title: after that this condition on
    // title and body could not match and the body would stay Chinese.
    db.ExecSQL(
        "UPDATE nb_pages SET title = ?, body = ?, updated_at = ? "
        "WHERE slug = ? AND title = ? AND body = ?",
        {page.english_title, page.english_body, now_ts, page.slug, page.chinese_title,
         page.chinese_body});
    // Catches pages whose body was edited but whose title was not: the title becomes English and
    // the edited body is kept.
    db.ExecSQL("UPDATE nb_pages SET title = ?, updated_at = ? WHERE slug = ? AND title = ?",
               {page.english_title, now_ts, page.slug, page.chinese_title});
  }
}

}  // namespace

// For vardle the Chinese rows stay as they are. The other steps compare with the Chinese text
// before writing, so calling this again changes nothing that is already English.
void applyBrandDefaultSeed(Database& db, bool vardle) {
  if (vardle) return;
  const int64_t now_ts = now();
  seedNavTitles(db, now_ts);
  seedCategoryAndBoard(db);
  seedSettingTexts(db);
  seedPages(db, now_ts);
}

}  // namespace nb::schema_detail

namespace nb {

// True when the text is exactly the title or the body of that page in either language; a single
// added space makes it an edited text. A slug outside kPages gives false.
bool IsFactoryPageText(std::string_view slug, std::string_view text) {
  for (const schema_detail::PageTexts& page : schema_detail::kPages) {
    if (slug != page.slug) continue;
    return text == page.chinese_title || text == page.english_title ||
           text == page.chinese_body || text == page.english_body;
  }
  return false;
}

// Empty when the setting was edited or has no pack key. For example "keywords" with
// "community,interest,posts,discussion" gives "seed.site.keywords", while "page_desc_popular"
// gives an empty view even with its factory text.
std::string_view SeededSettingKey(std::string_view setting, std::string_view stored) {
  for (const schema_detail::TextSwap& swap : schema_detail::kSettingTexts) {
    if (setting != swap.key || swap.pack_key == nullptr) continue;
    if (stored == swap.chinese || stored == swap.english) return swap.pack_key;
  }
  return {};
}

// Looks at the text alone, not at the row it came from: "Lounge" and "大厅" both give
// "seed.board.lounge.name". The view points to a constant of the program, so it stays valid after
// the call.
std::string_view SeededTextKey(std::string_view stored) {
  for (const schema_detail::SeededText& seeded : schema_detail::kSeededTexts) {
    if (stored == seeded.chinese || stored == seeded.english) return seeded.key;
  }
  return {};
}

void ApplyBrandDefaultSeed() {
  // Holding the shared pointer keeps the database object alive until the updates are done; without
  // a database the call does nothing.
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  schema_detail::applyBrandDefaultSeed(*db, IsVardle());
}

}  // namespace nb
