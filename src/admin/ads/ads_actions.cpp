// The ads endpoint of the console: the four switches, slot and creative status, deletion, and
// creating or updating a creative. Every refusal writes nothing; every change drops the served
// ad bundle before it answers.
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "admin/ads/ads_admin.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "site/ads/ads.h"
#include "site/custom_html/custom_html.h"

namespace nb {
namespace {

constexpr size_t kMaxTitleChars = 128;
constexpr size_t kMaxTextChars = 255;
// Kept when the form's weight is missing, does not parse or is below 1; a weight above kMaxWeight
// is refused instead of lowered.
constexpr int64_t kDefaultWeight = 100;
constexpr int64_t kMaxWeight = 10000;
constexpr int64_t kMaxTime = std::numeric_limits<int32_t>::max();  // the INT columns

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

void refuse(http::Response& res, const http::Request& req, int code, std::string_view key) {
  jsonErr(res, code, tr(req, key));
}

// Exact and case-sensitive: "ON", "yes" and the empty text of a missing field all mean off.
bool switchOn(std::string_view v) { return v == "1" || v == "on" || v == "true"; }

std::string field(const http::Request& req, const char* name) { return trim(req.FormValue(name)); }

// A whole decimal number, or nothing.
std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  // std::from_chars takes a minus sign but no plus, so one plus is dropped first: "+5" gives 5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The changed-row count of a write on one row, where writing the values it already holds
// counts as done: the row is then looked up instead.
Result<bool> rowWritten(Database& db, const Result<int64_t>& changed, const char* exists_sql,
                        const Args& args) {
  if (!changed) return changed.error();
  if (*changed > 0) return true;
  // No changed row means either no such row or one that already holds these values, as when the
  // same switch is sent twice before now() moves on. The lookup tells the two apart, so that the
  // second case does not answer 404.
  auto found = db.GetOnePrepared(exists_sql, args);
  if (!found) return found.error();
  return !found->is_null();
}

// ---- the switches ----------------------------------------------------------------------

void saveSettings(http::Request& req, http::Response& res) {
  // Missing, unparsable, zero or negative input stores 5, and larger numbers stop at 50: "abc"
  // gives 5, "12" gives 12, "80" gives 50.
  std::string inline_after = "5";
  if (std::optional<int64_t> n = wholeNumber(field(req, "ads_list_inline_after")); n && *n > 0) {
    inline_after = std::to_string(std::min<int64_t>(*n, 50));
  }
  // A switch left out of the form is stored as "0", so a caller has to send every switch that
  // should stay on, not just the one that changed.
  auto flag = [&](const char* name) { return switchOn(req.FormValue(name)) ? "1" : "0"; };
  Error err = UpsertSettings({{"ads_enabled", flag("ads_enabled")},
                              {"ads_list_inline_after", inline_after},
                              {"ads_hide_for_logged_in", flag("ads_hide_for_logged_in")},
                              {"ads_admin_placeholders", flag("ads_admin_placeholders")}});
  if (err) {
    logf("[ads] settings not saved: {}", err.message());
    return refuse(res, req, 500, "api.server_error");
  }
  // Dropped after the write: dropped before it, the bundle could be built again from the old
  // values by a request in between and go on being served.
  InvalidateAdCache();
  jsonOK(res, nullptr, tr(req, "api.t105"));
}

// Switches a slot by its key and leaves the creatives in it untouched. A missing status counts as
// off. The row is updated first and looked up only when nothing changed, so repeating the current
// status answers success and an unknown key 404.
void setSlotStatus(Database& db, http::Request& req, http::Response& res) {
  if (!checkTextFields(req, res, {"slot_key"})) return;
  const std::string key = field(req, "slot_key");
  if (key.empty()) return refuse(res, req, 400, "api.t091");
  const int status = switchOn(req.FormValue("status")) ? 1 : 0;
  Result<bool> written =
      rowWritten(db,
                 db.UpdatePrepared("UPDATE nb_ad_slots SET status=?, updated_at=? WHERE slot_key=?",
                                   {status, now(), key}),
                 "SELECT id FROM nb_ad_slots WHERE slot_key=?", {key});
  if (!written) return refuse(res, req, 500, "api.server_error");
  if (!*written) return refuse(res, req, 404, "api.t092");
  InvalidateAdCache();
  jsonOK(res, nullptr, tr(req, "api.t106"));
}

// Works like setSlotStatus, but finds its row by the numeric id. Only the status and the update
// time change, so switching a creative back on does not check its window, slot or links again.
void setCreativeStatus(Database& db, http::Request& req, http::Response& res) {
  std::optional<int64_t> id = parseID(field(req, "id"));
  if (!id) return refuse(res, req, 400, "api.t093");
  const int status = switchOn(req.FormValue("status")) ? 1 : 0;
  Result<bool> written =
      rowWritten(db,
                 db.UpdatePrepared("UPDATE nb_ad_creatives SET status=?, updated_at=? WHERE id=?",
                                   {status, now(), *id}),
                 "SELECT id FROM nb_ad_creatives WHERE id=?", {*id});
  if (!written) return refuse(res, req, 500, "api.server_error");
  if (!*written) return refuse(res, req, 404, "api.t094");
  InvalidateAdCache();
  jsonOK(res, nullptr, tr(req, "api.t107"));
}

void deleteCreative(Database& db, http::Request& req, http::Response& res) {
  std::optional<int64_t> id = parseID(field(req, "id"));
  if (!id) return refuse(res, req, 400, "api.t093");
  auto deleted = db.DeletePrepared("DELETE FROM nb_ad_creatives WHERE id=?", {*id});
  if (!deleted) return refuse(res, req, 500, "api.server_error");
  // A delete needs no second lookup: zero rows can only mean that the creative does not exist, so
  // deleting twice answers 404 the second time.
  if (*deleted == 0) return refuse(res, req, 404, "api.t094");
  InvalidateAdCache();
  jsonOK(res, nullptr, tr(req, "api.s313"));
}

// ---- creatives ---------------------------------------------------------------------------

struct Creative {
  std::string title, slot_key, media_type, image_url, link_url, html_body, text_body;
  int64_t weight = kDefaultWeight;
  int64_t status = 1;
  int64_t start_at = 0, end_at = 0, board_id = 0;

  // The order must match the column lists of both the INSERT and the UPDATE in saveCreative, which
  // bind these twelve by position and then append their own values. A field added here needs its
  // column at the same place in both statements.
  Args values() const {
    return {title,     slot_key, media_type, image_url, link_url, html_body,
            text_body, weight,   status,     start_at,  end_at,   board_id};
  }
};

// A refusal: the code and the message already translated.
struct Refusal {
  int code;
  std::string message;
};

Refusal refusal(const http::Request& req, int code, std::string_view key) {
  return {code, tr(req, key)};
}

// A failed query counts as no row, so an unreachable database refuses the creative instead of
// storing it with an unchecked slot or board.
bool rowExists(Database& db, const char* sql, const Args& args) {
  auto found = db.GetOnePrepared(sql, args);
  return found && !found->is_null();
}

// A time of the window: a number that does not parse is 0 (open), a negative one too.
std::optional<int64_t> windowTime(const http::Request& req, const char* name) {
  int64_t t = wholeNumber(field(req, name)).value_or(0);
  if (t < 0) t = 0;
  // Refused instead of cut to the limit: 2147483647 passes, 2147483648 gives nothing, which
  // readCreative answers as a bad window.
  if (t > kMaxTime) return std::nullopt;
  return t;
}

// The media-specific fields; every other one is stored empty.
std::optional<Refusal> readMedia(const http::Request& req, Creative& c) {
  const std::string image = field(req, "image_url");
  const std::string link = field(req, "link_url");
  if (c.media_type == "html") {
    Result<std::string> html = SanitizeAdHTML(field(req, "html_body"));
    if (!html) return Refusal{400, tr(req, "api.t102") + html.error().message()};
    // An HTML creative may carry its links in the markup, so the link field is optional here; the
    // other two types pass even an empty link to adLinkAllowed.
    if (!link.empty() && !adLinkAllowed(link)) return refusal(req, 400, "api.t103");
    c.html_body = trim(*html);
    c.link_url = link;
  } else if (c.media_type == "text") {
    const std::string text = field(req, "text_body");
    if (text.empty() || utf8Length(text) > kMaxTextChars) return refusal(req, 400, "api.t101");
    if (!adLinkAllowed(link)) return refusal(req, 400, "api.t100");
    c.text_body = text;
    c.link_url = link;
  } else {
    if (!adImageAllowed(image)) return refusal(req, 400, "api.t099");
    if (!adLinkAllowed(link)) return refusal(req, 400, "api.t100");
    c.image_url = image;
    c.link_url = link;
  }
  return std::nullopt;
}

// The creative of the form, checked in order; the first failure is the answer.
std::variant<Creative, Refusal> readCreative(Database& db, const http::Request& req) {
  Creative c;
  c.title = adPlainTitle(req.FormValue("title"));
  if (c.title.empty() || utf8Length(c.title) > kMaxTitleChars) {
    return refusal(req, 400, "api.t095");
  }
  c.slot_key = field(req, "slot_key");
  if (c.slot_key.empty() ||
      !rowExists(db, "SELECT id FROM nb_ad_slots WHERE slot_key=?", {c.slot_key})) {
    return refusal(req, 400, "api.t092");
  }
  c.media_type = field(req, "media_type");
  if (c.media_type != "image" && c.media_type != "html" && c.media_type != "text") {
    return refusal(req, 400, "api.t096");
  }
  if (std::optional<int64_t> w = wholeNumber(field(req, "weight")); w && *w >= 1) {
    if (*w > kMaxWeight) return refusal(req, 400, "api.t097");
    c.weight = *w;
  }
  std::optional<int64_t> start = windowTime(req, "start_at");
  std::optional<int64_t> end = windowTime(req, "end_at");
  // The order of the two times counts only when both are set: 100 to 0 is open-ended and passes,
  // 100 to 100 is refused.
  if (!start || !end || (*start > 0 && *end > 0 && *end <= *start)) {
    return refusal(req, 400, "api.s471");
  }
  c.start_at = *start;
  c.end_at = *end;
  std::optional<int64_t> board = formOptionalID(req, "board_id");
  if (!board) return refusal(req, 400, "api.t098");
  if (*board > 0 && !rowExists(db, "SELECT id FROM nb_boards WHERE id=?", {*board})) {
    return refusal(req, 400, "api.t098");
  }
  c.board_id = *board;
  const std::string status = req.FormValue("status");
  // A missing status means on here, for a new creative and for an update alike, while in
  // setCreativeStatus it means off.
  c.status = status.empty() || switchOn(status) ? 1 : 0;
  if (std::optional<Refusal> refused = readMedia(req, c)) return *refused;
  return c;
}

// Creates a creative or, with update, overwrites all the form's columns of an existing one; an
// update therefore needs the full form, not only the changed fields. The impressions, the clicks
// and the creation time stay as they were.
void saveCreative(Database& db, http::Request& req, http::Response& res, bool update) {
  if (!checkTextFields(
          req, res,
          {"title", "slot_key", "media_type", "image_url", "link_url", "html_body", "text_body"})) {
    return;
  }
  std::variant<Creative, Refusal> read = readCreative(db, req);
  if (auto* refused = std::get_if<Refusal>(&read))
    return jsonErr(res, refused->code, refused->message);
  const Creative& c = std::get<Creative>(read);
  const int64_t t = now();
  Args args = c.values();
  if (update) {
    std::optional<int64_t> id = parseID(field(req, "id"));
    if (!id) return refuse(res, req, 400, "api.t093");
    args.push_back(t);
    args.push_back(*id);
    Result<bool> written = rowWritten(
        db,
        db.UpdatePrepared(
            "UPDATE nb_ad_creatives SET title=?, slot_key=?, media_type=?, image_url=?, "
            "link_url=?, html_body=?, text_body=?, weight=?, status=?, start_at=?, end_at=?, "
            "board_id=?, updated_at=? WHERE id=?",
            args),
        "SELECT id FROM nb_ad_creatives WHERE id=?", {*id});
    if (!written) return refuse(res, req, 500, "api.server_error");
    if (!*written) return refuse(res, req, 404, "api.t104");
    InvalidateAdCache();
    return jsonOK(res, Value{{"id", *id}}, tr(req, "admin_appearance.s022"));
  }
  // Once for created_at and once for updated_at; the two counters start at a literal 0 and take no
  // argument.
  args.push_back(t);
  args.push_back(t);
  auto id = db.InsertPrepared(
      "INSERT INTO nb_ad_creatives (title, slot_key, media_type, image_url, link_url, "
      "html_body, text_body, weight, status, start_at, end_at, board_id, impressions, clicks, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?)",
      args);
  if (!id) {
    logf("[ads] creative not created: {}", id.error().message());
    return refuse(res, req, 400, "login.create_fail");
  }
  InvalidateAdCache();
  jsonOK(res, Value{{"id", *id}}, tr(req, "admin_admins.s009"));
}

}  // namespace

// Picks the handler by the exact value of op; an unknown or missing one is refused with 400. The
// database is fetched before that choice and held here while the handlers use it by reference, so
// without one even settings, which takes no handle, answers 500.
void apiAdminAds(App&, http::Request& req, http::Response& res, const Session&) {
  const std::string op = field(req, "op");
  std::shared_ptr<Database> db = DB();
  if (!db) return refuse(res, req, 500, "api.server_error");
  if (op == "settings") return saveSettings(req, res);
  if (op == "slot_status") return setSlotStatus(*db, req, res);
  if (op == "status") return setCreativeStatus(*db, req, res);
  if (op == "delete") return deleteCreative(*db, req, res);
  if (op == "create") return saveCreative(*db, req, res, false);
  if (op == "update") return saveCreative(*db, req, res, true);
  refuse(res, req, 400, "api.t024");
}

}  // namespace nb
