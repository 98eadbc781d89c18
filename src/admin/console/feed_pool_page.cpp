// The feed-pool inspector page: the pool tab (one page of the hot feed with each post's score
// breakdown) and the fit tab (the site-fit report).
#include "admin/console/feed_pool.h"
#include "admin/console/pager.h"
#include "core/i18n/i18n.h"
#include "core/i18n/server_text.h"
#include "core/render/render.h"
#include "core/render/script_values.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/tmpl/template.h"
#include "posts/insights/site_fit_cache.h"

namespace nb {
namespace {

// Fills the template data for the inspector page and renders it. The URL is parsed into a
// FeedPoolQuery, which drives the pool listing, the page links and the hidden fields of the pager
// form, so all of them carry the same filter. The pool is loaded for both tabs, the site-fit
// report only for the fit tab.
constexpr const char* kPagePath = "/admin/feed-pool";

// Without a database, or when the query fails, the list is empty and the page still renders.
Rows liveBoards() {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  auto rows = db->GetAllPrepared(
      "SELECT id, name, slug FROM nb_boards WHERE status = 1 ORDER BY sort_order, id");
  if (!rows) logf("[feed-pool] boards: {}", rows.error().message());
  return rows ? std::move(*rows) : Rows();
}

// An explicit post_id wins; otherwise a numeric search doubles as the focus, so q=123 alone gives
// 123. 0 means no post is in focus.
int64_t focusPostID(const http::Request& req, const FeedPoolQuery& query) {
  int64_t focus = parseID(trim(req.queryValue("post_id")), kMaxBigID).value_or(0);
  if (focus < 1) focus = parseID(query.q, kMaxBigID).value_or(0);
  return focus;
}

// The pool's own parameters, in the order the page links carry them.
http::Values poolParams(const FeedPoolQuery& query) {
  http::Values values;
  values["tab"] = {"pool"};
  values["pool"] = {query.pool};
  if (query.board_id > 0) values["board_id"] = {std::to_string(query.board_id)};
  if (!query.q.empty()) values["q"] = {query.q};
  return values;
}

}  // namespace

void pageAdminFeedPool(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "feed_pool";
  data["PageTitle"] = TLang(ResolveLanguage(req), "admin_posts.s012");
  const bool fit_tab = req.queryValue("tab") == "fit";
  data["FeedTab"] = fit_tab ? "fit" : "pool";
  data["Boards"] = Value(liveBoards());

  const FeedPoolQuery query = parseFeedPoolQuery(req);
  const int64_t focus = focusPostID(req, query);
  data["Pool"] = query.pool;
  data["Q"] = query.q;
  data["BoardFilter"] = query.board_id > 0 ? std::to_string(query.board_id) : std::string();
  data["FocusPostID"] = focus;

  FeedPoolPage pool = loadFeedPoolItems(query);
  Value items(std::move(pool.items));
  if (items.is_null()) items = Value::array();
  // The JSON text must be made before the next statement moves items away.
  data["FeedItemsJSON"] = tmpl::trustedJS(mustJSON(items));
  data["FeedItems"] = std::move(items);
  data["FeedTotal"] = pool.total;
  data["FeedErr"] = wordedServerText(ResolveLanguage(req), pool.message);

  const http::Values base = poolParams(query);
  injectAdminPager(data, query.page, query.page_size, pool.total,
                   [&base, &query, focus](int64_t n) {
                     // Each link starts from a fresh copy of the base values, so one link's page
                     // number does not leak into another. The captures by reference refer to
                     // locals of this function and must not outlive it.
                     http::Values values = base;
                     if (focus > 0) values["post_id"] = {std::to_string(focus)};
                     values["page_size"] = {std::to_string(query.page_size)};
                     values["page"] = {std::to_string(n)};
                     return std::string(kPagePath) + "?" + http::encodeValues(values);
                   });
  data["PagerFormAction"] = kPagePath;
  // These repeat the filter of poolParams as form fields; a new filter has to be added in both
  // places, or the form would drop it.
  Value hiddens = Value::array();
  hiddens.push_back(Value{{"name", "tab"}, {"value", "pool"}});
  hiddens.push_back(Value{{"name", "pool"}, {"value", query.pool}});
  if (query.board_id > 0) {
    hiddens.push_back(Value{{"name", "board_id"}, {"value", std::to_string(query.board_id)}});
  }
  if (!query.q.empty()) hiddens.push_back(Value{{"name", "q"}, {"value", query.q}});
  data["PagerHiddens"] = std::move(hiddens);

  // Set on both tabs, and only the exact text "30" selects the longer span.
  const int fit_days = req.queryValue("days") == "30" ? 30 : 7;
  data["FitDays"] = fit_days;
  if (fit_tab) {
    const SiteFitResult report = getSiteFit(app, fit_days);
    const Value fit = toJSON(report);
    data["SiteFitJSON"] = tmpl::trustedJS(mustJSON(fit));
    data["SiteFit"] = fit;
    const std::string lang = ResolveLanguage(req);
    data["SiteFitSummary"] = summaryLinesFrom(
        report, [&lang](const std::string& key) { return TLang(lang, key); });
  }
  // The data is moved into the renderer, so every key must be set before this call.
  render(app, req, res, "template/default/admin/feed_pool.html", std::move(data));
}

}  // namespace nb
