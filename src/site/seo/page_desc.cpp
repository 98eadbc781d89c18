// The one-line descriptions under the titles of the feed pages.
#include <unicode/uchar.h>

#include <map>

#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "core/web/utf8_codec.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// Chooses the description line for a feed page. resolveHomePageDesc picks a translation key for
// the home page, and pageDescIn then prefers the stored setting, cleaned by sanitizePageDesc. If
// that setting is blank or is one of the built-in texts, pageDescFallback tries the translation
// and lastly the built-in table.
constexpr size_t kPageDescMaxChars = 300;

struct BuiltinDesc {
  std::string_view vardle;
  std::string_view other;
};

// These texts are also what isSetUpPageDesc compares stored settings with, after cleaning. Keep
// them within 300 characters and free of doubled or outer spaces, or they stop matching. After a
// rewording, settings that hold the old text count as the operator's own.
const std::map<std::string_view, BuiltinDesc>& builtinPageDescs() {
  static const std::map<std::string_view, BuiltinDesc> texts = {
      {"page_desc.home_sub",
       {"关注你已订阅板块的动态，混合成一条信息流。全站热闹请看「热门」。",
        "A single feed from the boards you follow. Check Popular for what’s buzzing sitewide."}},
      {"page_desc.home_logged",
       {"去「发现」订阅板块后，这里会变成你的关注动态。当前上方为站点精选，下方为全站热门。",
        "Subscribe to boards in Discover to personalize this feed. Guests see Featured above "
        "Popular."}},
      {"page_desc.home_anon",
       {"登录并订阅后，这里变为你的关注动态。未登录时上方为站点精选，下方为全站热门。",
        "Sign in and subscribe to build your own feed. Guests see Featured above the site hot "
        "list."}},
      {"page_desc.popular",
       {"全站公开热门，不受个人订阅影响。",
        "The site's most popular public posts—not shaped by your subscriptions."}},
      {"page_desc.latest",
       {"全站公开帖按发布时间从新到旧排列。", "All public posts, newest first."}},
      {"page_desc.discover",
       {"按站点分类浏览，订阅后推荐流会合成你的信息流。",
        "Explore boards by category and subscribe to shape your home feed."}},
      {"page_desc.category",
       {"按分类浏览板块与话题；也可从「发现」查看全部板块。",
        "Browse boards and topics by category, or open Discover for everything."}},
  };
  return texts;
}

// Every run of Unicode white space (line breaks included) as one space, none at the ends.
std::u32string collapseWhiteSpace(std::u32string_view text) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : text) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      // Leading white space is dropped because nothing has been written yet. Trailing white space
      // is noted but never written, as no character follows it: "  a \n b  " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// The set-up stores a page's description in the install language; a stored text that is still
// one of these built-in ones was never written by the operator.
bool isSetUpPageDesc(std::string_view desc) {
  // Searches all keys and both variants, since one home setting is shared by three keys.
  for (const auto& [key, texts] : builtinPageDescs()) {
    if (desc == texts.vardle || desc == texts.other) return true;
  }
  return false;
}

}  // namespace

std::string sanitizePageDesc(std::string_view text) {
  std::u32string chars = collapseWhiteSpace(detail::decodeUtf8(text));
  // Counts code points after collapsing, not bytes. A text of 301 is cut to 300 and gains the
  // ellipsis.
  if (chars.size() <= kPageDescMaxChars) return detail::encodeUtf8(chars);
  chars.resize(kPageDescMaxChars);
  return detail::encodeUtf8(chars) + "…";
}

std::string pageDescFallback(std::string_view lang, std::string_view translation_key) {
  std::string text = TLang(lang, translation_key);
  // A result equal to the key itself is treated as a missing translation.
  if (!trim(text).empty() && text != translation_key) return text;
  const auto& texts = builtinPageDescs();
  auto it = texts.find(translation_key);
  if (it == texts.end()) return "";
  return std::string(IsVardle() ? it->second.vardle : it->second.other);
}

std::string pageDescIn(std::string_view lang, const std::string& setting_key,
                       std::string_view translation_key) {
  std::string desc = sanitizePageDesc(GetSettingRaw(setting_key));
  if (desc.empty() || isSetUpPageDesc(desc)) return pageDescFallback(lang, translation_key);
  return desc;
}

std::string resolveHomePageDesc(std::string_view lang, bool signed_in, bool subscription_mode) {
  // Subscription mode is tested first, so signed_in matters only without it. An operator's own
  // text replaces all three variants.
  std::string_view key = subscription_mode ? "page_desc.home_sub"
                         : signed_in       ? "page_desc.home_logged"
                                           : "page_desc.home_anon";
  return pageDescIn(lang, "page_desc_home", key);
}

}  // namespace nb
