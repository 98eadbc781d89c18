// The ads page: the switches, the slots and the newest creatives, with the lists the page's
// forms choose from.
#include <string>

#include "admin/ads/ads_admin.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/page_clock.h"
#include "core/render/render.h"
#include "core/render/script_values.h"
#include "core/web/clock.h"
#include "platform/tmpl/template.h"

namespace nb {
namespace {

// Gathers what the ads console page shows: the four switch settings, the slots, the enabled boards
// and the latest creatives. The three row sets reach the template twice, once as rows and once as
// JSON for the page's script, so the JSON is built before the rows are moved into `data`. A failed
// read leaves its list empty instead of failing the page, and nothing here writes to the database.
constexpr int kCreativesShown = 300;

// A missing database handle and a failed query both come back as zero rows, so a caller cannot
// tell either from an empty table. Use it where showing an empty list is acceptable.
Rows readRows(const std::string& sql, const Args& args = {}) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  auto rows = db->GetAllPrepared(sql, args);
  return rows ? std::move(*rows) : Rows();
}

Rows readCreatives() {
  // The LEFT JOIN keeps a creative whose slot_key matches no slot; its slot_name is then NULL.
  // Rows come newest first by id, so with 301 creatives the one with the lowest id is left out.
  Rows rows = readRows(
      "SELECT c.id, c.title, c.slot_key, c.media_type, c.image_url, c.link_url, c.html_body, "
      "c.text_body, c.weight, c.status, c.start_at, c.end_at, c.board_id, c.impressions, "
      "c.clicks, c.created_at, c.updated_at, s.name AS slot_name FROM nb_ad_creatives c "
      "LEFT JOIN nb_ad_slots s ON s.slot_key = c.slot_key ORDER BY c.id DESC LIMIT ?",
      {kCreativesShown});
  for (Row& row : rows) {
    for (const char* text : {"html_body", "text_body", "image_url", "link_url", "title", "slot_key",
                             "media_type", "slot_name"}) {
      row[text] = AsString(Col(row, text));
    }
  }
  return rows;
}

Value creativesForScript(const Rows& creatives) {
  // Keyed by the id as text, because JSON object keys are strings: creative 42 sits under "42",
  // and a script can fetch it without searching a list.
  Value out = Value::object();
  for (const Row& row : creatives) {
    Value entry = Value::object();
    for (const char* number : {"id", "weight", "status", "start_at", "end_at", "board_id"}) {
      entry[number] = AsInt64(Col(row, number));
    }
    for (const char* text :
         {"title", "slot_key", "media_type", "image_url", "link_url", "html_body", "text_body"}) {
      entry[text] = AsString(Col(row, text));
    }
    out[std::to_string(AsInt64(Col(row, "id")))] = std::move(entry);
  }
  return out;
}

}  // namespace

void pageAdminAds(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "ads";
  data["PageTitle"] = TLang(ResolveLanguage(req), "page.admin_ads");
  data["AdsEnabled"] = GetSetting("ads_enabled", "1");
  data["AdsListInlineAfter"] = GetSetting("ads_list_inline_after", "5");
  data["AdsHideLoggedIn"] = GetSetting("ads_hide_for_logged_in", "0");
  data["AdsAdminPlaceholders"] = GetSetting("ads_admin_placeholders", "0");

  Rows slots = readRows("SELECT * FROM nb_ad_slots ORDER BY sort_order, id");
  Rows boards = readRows("SELECT id, name, slug FROM nb_boards WHERE status=1 ORDER BY id");
  Rows creatives = readCreatives();
  Value slots_js = Value::array();
  for (const Row& slot : slots) {
    slots_js.push_back(
        Value{{"key", AsString(Col(slot, "slot_key"))}, {"name", AsString(Col(slot, "name"))}});
  }
  Value boards_js = Value::array();
  for (const Row& board : boards) {
    boards_js.push_back(
        Value{{"id", AsInt64(Col(board, "id"))}, {"name", AsString(Col(board, "name"))}});
  }
  // The date-time inputs convert between the site's zone and Unix times in the browser.
  const int64_t now_s = now();
  data["SiteTimeZone"] = siteZoneName();
  // The offset and the label come from the same now_s, so both describe one moment even if the
  // zone's offset changes while the page is being built.
  data["SiteZoneOffset"] = zoneOffsetSeconds(now_s);
  data["SiteZoneLabel"] = formatPageGMT(now_s);
  data["AdSlotsJSON"] = tmpl::trustedJS(mustJSON(slots_js));
  data["AdBoardsJSON"] = tmpl::trustedJS(mustJSON(boards_js));
  data["AdCreativesJSON"] = tmpl::trustedJS(mustJSON(creativesForScript(creatives)));
  // The moves must stay below the JSON lines, which still read these rows.
  data["AdSlots"] = std::move(slots);
  data["AdBoards"] = std::move(boards);
  data["AdCreatives"] = std::move(creatives);
  data["NewCreative"] = {{"title", ""},     {"slot_key", ""}, {"media_type", "image"},
                         {"image_url", ""}, {"link_url", ""}, {"text_body", ""},
                         {"html_body", ""}, {"weight", 100},  {"start_at", 0},
                         {"end_at", 0},     {"board_id", 0},  {"status", 1}};
  render(app, req, res, "template/default/admin/ads.html", std::move(data));
}

}  // namespace nb
