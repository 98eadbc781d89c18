/*
 * Turns slot keys into the ad views a page template shows, and answers the click path. A page view
 * goes through attachPageAds to LoadAds, which applies the hiding and placeholder settings, takes
 * the shared bundle, draws a creative for each slot and reports the impression to the
 * de-duplication code. The bundle is a snapshot behind a reader-writer lock, so a request keeps
 * working on the one it got while another is swapped in. Clicks bypass the bundle:
 * handleAdRedirect reads the creative and its slot from the database.
 */
#include <charconv>
#include <random>
#include <shared_mutex>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/guards/admin_identity.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "site/ads/ads.h"
#include "site/custom_html/custom_html.h"

namespace nb {

void startAdSweeper();  // ad_dedup.cpp

namespace {

constexpr int64_t kBundleSeconds = 60;

// Filled completely before it is published through adCache and not changed afterwards, which is
// why readers may use it without holding the lock.
struct adCacheBundle {
  int64_t at = 0;  // 0: empty, load on next use
  std::vector<adCreativeRow> creatives;
  std::map<std::string, bool> slotOK;
  // Holds closed slots as well, since placeholders show their names and hints.
  std::map<std::string, adSlotMeta> slotMeta;
};

std::shared_mutex adCacheMu;
// Must not be null: fresh() dereferences it unchecked, so clearing the cache means putting in an
// empty bundle, not resetting the pointer.
std::shared_ptr<const adCacheBundle> adCache = std::make_shared<adCacheBundle>();

// A bundle built at 1000 serves through 1059 and is stale at 1060. The zero test keeps an empty
// bundle from counting as fresh.
bool fresh(const adCacheBundle& b, int64_t t) { return b.at != 0 && t - b.at < kBundleSeconds; }

std::shared_ptr<const adCacheBundle> buildBundle(int64_t t) {
  auto bundle = std::make_shared<adCacheBundle>();
  bundle->at = t;
  auto db = DB();
  if (!db) return bundle;
  if (auto slots = db->GetAllPrepared(
          "SELECT slot_key, name, page_hint, size_hint, status FROM nb_ad_slots", {})) {
    for (const Row& r : *slots) {
      const std::string key = AsString(Col(r, "slot_key"));
      const int64_t status = AsInt64(Col(r, "status"));
      bundle->slotOK[key] = status == 1;
      bundle->slotMeta[key] = {AsString(Col(r, "name")), AsString(Col(r, "page_hint")),
                               AsString(Col(r, "size_hint")), status};
    }
  }
  // Start and end times are loaded but not filtered here, because the bundle outlives this moment:
  // a creative that starts 30 seconds after the build has to appear without a rebuild.
  if (auto rows = db->GetAllPrepared(
          "SELECT id, title, slot_key, media_type, image_url, link_url, html_body, text_body, "
          "weight, status, start_at, end_at, board_id FROM nb_ad_creatives WHERE status=1",
          {})) {
    for (const Row& r : *rows) {
      adCreativeRow c;
      c.ID = AsInt64(Col(r, "id"));
      c.Title = AsString(Col(r, "title"));
      c.SlotKey = AsString(Col(r, "slot_key"));
      c.MediaType = AsString(Col(r, "media_type"));
      c.ImageURL = AsString(Col(r, "image_url"));
      c.LinkURL = AsString(Col(r, "link_url"));
      c.HTMLBody = AsString(Col(r, "html_body"));
      c.TextBody = AsString(Col(r, "text_body"));
      // A weight of 0 or below becomes 1, so an active creative can still be drawn.
      c.Weight = std::max<int64_t>(1, AsInt64(Col(r, "weight")));
      c.Status = AsInt64(Col(r, "status"));
      c.StartAt = AsInt64(Col(r, "start_at"));
      c.EndAt = AsInt64(Col(r, "end_at"));
      c.BoardID = AsInt64(Col(r, "board_id"));
      bundle->creatives.push_back(std::move(c));
    }
  }
  return bundle;
}

std::shared_ptr<const adCacheBundle> loadAdBundle() {
  const int64_t t = now();
  {
    std::shared_lock lock(adCacheMu);
    if (fresh(*adCache, t)) return adCache;
  }
  std::unique_lock lock(adCacheMu);
  // Checked again because another thread may have rebuilt the bundle between the two locks. Its
  // stamp can then be later than t; the negative age still counts as fresh.
  if (fresh(*adCache, t)) return adCache;
  // The queries run under the write lock so that concurrent stale readers wait for one
  // rebuild instead of each starting their own.
  FailedStatementWatch watch;
  auto bundle = buildBundle(t);
  if (!watch.clean()) return bundle;  // half a bundle is not kept: the next request reads again
  adCache = bundle;
  return adCache;
}

// n must be at least 1, which pickWeighted ensures by handling smaller sums first. Each thread has
// its own generator, so the draw needs no lock.
int64_t randomBelow(int64_t n) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

// Carries the same fields as placeholderAdView, so a template can read either. ClickURL leads to
// the counting redirect, not to the stored link, and HTMLBody stays empty unless the media type is
// html.
Value adViewFrom(const adCreativeRow& c) {
  return {{"ID", c.ID},
          {"SlotKey", c.SlotKey},
          {"MediaType", c.MediaType},
          {"Title", c.Title},
          {"ImageURL", c.ImageURL},
          {"ClickURL", "/r/ad/" + std::to_string(c.ID)},
          {"HTMLBody", c.MediaType == "html" ? c.HTMLBody : ""},
          {"TextBody", c.TextBody},
          {"SizeHint", ""},
          {"PageHint", ""},
          {"IsPlaceholder", false}};
}

// A slot without a row keeps the default meta, whose Status is 0: it gets the closed-slot text,
// with its key as the title.
Value placeholderAdView(const adCacheBundle& bundle, const std::string& slot) {
  adSlotMeta meta;
  if (auto it = bundle.slotMeta.find(slot); it != bundle.slotMeta.end()) meta = it->second;
  const std::string text =
      meta.Status == 0 ? "坑位已关闭 · 广告位占位（仅管理员可见）" : "广告位占位（仅管理员可见）";
  return {{"ID", 0},
          {"SlotKey", slot},
          {"MediaType", "placeholder"},
          {"Title", meta.Name.empty() ? slot : meta.Name},
          {"ImageURL", ""},
          {"ClickURL", ""},
          {"HTMLBody", ""},
          {"TextBody", text},
          {"SizeHint", meta.SizeHint},
          {"PageHint", meta.PageHint},
          {"IsPlaceholder", true}};
}

std::optional<adCreativeRow> pickCreative(const adCacheBundle& bundle, const std::string& slot,
                                          int64_t board_id, int64_t t) {
  auto ok = bundle.slotOK.find(slot);
  if (ok == bundle.slotOK.end() || !ok->second) return std::nullopt;
  return pickWeighted(eligibleCreatives(bundle.creatives, slot, board_id, t));
}

// The start is inclusive and the end exclusive; a bound below 1 is open. With 100 and 200 the
// creative is live at 100 and 199 but not at 200.
bool isLiveWindow(int64_t start_at, int64_t end_at, int64_t t) {
  return (start_at < 1 || t >= start_at) && (end_at < 1 || t < end_at);
}

}  // namespace

// A BoardID below 1 fits any page, while 7 fits only a page of board 7.
std::vector<adCreativeRow> eligibleCreatives(const std::vector<adCreativeRow>& creatives,
                                             const std::string& slot_key, int64_t board_id,
                                             int64_t t) {
  std::vector<adCreativeRow> out;
  for (const adCreativeRow& c : creatives) {
    if (c.SlotKey == slot_key && c.Status == 1 && isLiveWindow(c.StartAt, c.EndAt, t) &&
        (c.BoardID < 1 || c.BoardID == board_id)) {
      out.push_back(c);
    }
  }
  return out;
}

// Walks the rows, subtracting weights from the drawn number until it drops below 0. With weights
// 1, 3, 2 the sum is 6: a draw of 0 takes the first row, 1 to 3 the second, 4 and 5 the third.
std::optional<adCreativeRow> pickWeighted(const std::vector<adCreativeRow>& rows,
                                          const std::function<int64_t(int64_t)>& draw) {
  if (rows.empty()) return std::nullopt;
  int64_t sum = 0;
  for (const adCreativeRow& r : rows) sum += r.Weight;
  if (sum < 1) return rows.front();
  int64_t r = draw ? draw(sum) : randomBelow(sum);
  for (const adCreativeRow& row : rows) {
    r -= row.Weight;
    if (r < 0) return row;
  }
  // Reached only when the caller's draw returns the sum or more.
  return rows.back();
}

void InvalidateAdCache() {
  std::unique_lock lock(adCacheMu);
  adCache = std::make_shared<adCacheBundle>();
}

bool ShouldHideAds(App& app, const http::Request& req) {
  if (GetSetting("ads_enabled", "1") != "1") return true;
  return GetSetting("ads_hide_for_logged_in", "0") == "1" &&
         app.Sess.FromRequest(req, kSessionKindUser) != nullptr;
}

// The setting is tested first, so with placeholders off there is no session lookup or query. The
// user's row is read from the database on each call, so a changed group counts at once.
bool wantAdPlaceholders(App& app, const http::Request& req) {
  if (GetSetting("ads_admin_placeholders", "0") != "1") return false;
  SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser);
  auto db = DB();
  if (!member || !db) return false;
  auto row = db->GetRowPrepared("SELECT username, gid, status FROM nb_users WHERE id=?",
                                {member->UserID});
  return row && row->has_value() && communityUserIsAdmin(app, **row);
}

// Falls back to 5 unless the whole trimmed setting is a positive number: "7px" and "0" give 5, and
// "80" is capped at 50.
int64_t adsListInlineAfter() {
  const std::string raw = trim(GetSetting("ads_list_inline_after", "5"));
  int64_t n = 0;
  const char* end = raw.data() + raw.size();
  auto [p, ec] = std::from_chars(raw.data(), end, n);
  if (raw.empty() || ec != std::errc() || p != end || n <= 0) return 5;
  return n > 50 ? 50 : n;
}

// A slot with nothing to show gets no entry, so templates must expect missing keys. When ads are
// hidden but placeholders are wanted, every non-empty key gets a placeholder and no impression is
// counted.
Value LoadAds(App& app, const http::Request& req, const std::vector<std::string>& slot_keys,
              int64_t board_id) {
  Value ads = Value::object();
  if (!DB()) return ads;
  const bool placeholders = wantAdPlaceholders(app, req);
  const bool hide = ShouldHideAds(app, req);
  if (hide && !placeholders) return ads;
  const int64_t t = now();
  const std::string client = "i:" + clientKey(app, req);
  startAdSweeper();
  auto bundle = loadAdBundle();
  for (const std::string& raw : slot_keys) {
    const std::string key = trim(raw);
    if (key.empty()) continue;
    std::optional<adCreativeRow> pick;
    if (!hide) pick = pickCreative(*bundle, key, board_id, t);
    if (pick) {
      recordAdImpression(pick->ID, client, t);
      ads[key] = adViewFrom(*pick);
    } else if (placeholders) {
      ads[key] = placeholderAdView(*bundle, key);
    }
  }
  return ads;
}

void attachPageAds(App& app, const http::Request& req, Value& data, const std::string& aside_key,
                   const std::string& inline_key, int64_t board_id) {
  std::vector<std::string> keys;
  if (!aside_key.empty()) {
    keys.push_back(aside_key);
    data["AsideAdKey"] = aside_key;
  }
  if (!inline_key.empty()) {
    keys.push_back(inline_key);
    data["AdsInlineKey"] = inline_key;
    data["AdsInlineAfter"] = adsListInlineAfter();
  }
  data["Ads"] = LoadAds(app, req, keys, board_id);
}

void handleAdRedirect(App& app, http::Request& req, http::Response& res) {
  std::string_view rest = req.path;
  if (rest.rfind("/r/ad/", 0) == 0) rest.remove_prefix(6);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  int64_t id = 0;
  // At most 18 digits, so std::stoll below cannot overflow; id stays 0 for other input and ends in
  // the 404.
  bool digits = !rest.empty() && rest.size() <= 18;
  for (char c : rest) {
    if (c < '0' || c > '9') digits = false;
  }
  if (digits) id = std::stoll(std::string(rest));
  auto db = DB();
  if (id <= 0 || !db) return res.text(404, "404 page not found");
  auto row = db->GetRowPrepared(
      "SELECT c.id, c.link_url, c.status, c.start_at, c.end_at, c.media_type, "
      "s.status AS slot_status FROM nb_ad_creatives c LEFT JOIN nb_ad_slots s "
      "ON s.slot_key=c.slot_key WHERE c.id=?",
      {id});
  if (!row || !row->has_value()) return res.text(404, "404 page not found");
  const Row& r = **row;
  const int64_t t = now();
  // Only the stored link of a live creative in a live slot: the request names nothing but
  // the id, so the path cannot be turned into a redirect to an address of the caller's choice.
  const std::string link = trim(AsString(Col(r, "link_url")));
  if (AsInt64(Col(r, "status")) != 1 || AsInt64(Col(r, "slot_status")) != 1 ||
      !isLiveWindow(AsInt64(Col(r, "start_at")), AsInt64(Col(r, "end_at")), t) ||
      !ValidAdLinkURL(link)) {
    return res.text(404, "404 page not found");
  }
  recordAdClick(id, "i:" + clientKey(app, req), t);
  res.redirect(link, 302);
}

}  // namespace nb
