// "/announcements" and "/announcements/<id>".
#include <charconv>
#include <string>

#include "body/render/body.h"
#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "platform/tmpl/template.h"
#include "posts/excerpts/excerpts.h"
#include "site/browse/browse.h"
#include "site/browse/browse_common.h"
#include "site/listing/listing.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// Reduces the stored value to exactly 1 or 0, so templates can test it as a flag.
void normalizeSticky(Row& row) { row["sticky"] = AsInt64(row["sticky"]) == 1 ? 1 : 0; }

// Without a database, or when the query fails, the list is empty and the page still renders.
Rows shownAnnouncements() {
  auto db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(
      "SELECT id, title, body, status, sticky, created_at FROM nb_announcements "
      "WHERE status=1 ORDER BY sticky DESC, id DESC",
      {});
  if (!rows.ok()) return {};
  for (Row& row : *rows) {
    normalizeSticky(row);
    row["excerpt"] = plainExcerpt(AsString(row["body"]), 140);
  }
  // The rows live inside the Result, so a plain return of *rows would copy them.
  return std::move(*rows);
}

// The whole text as a base-10 integer; anything else (a trailing "/" included) gives 0.
int64_t parseAnnouncementID(std::string_view text) {
  // from_chars stops at the first character that does not fit, hence the end check below: "12/"
  // parses as 12 but is refused. Empty text and numbers too large for int64_t set the error and
  // also give 0.
  int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return id;
}

std::string metaExcerpt(std::string_view body) {
  return truncateRunes(plainExcerpt(body, 150), 150);
}

}  // namespace

void pageAnnouncements(App& app, http::Request& req, http::Response& res) {
  Value data = baseData(app, req);
  const std::string lang = ResolveLanguage(req);
  Rows rows = shownAnnouncements();
  data["PageTitle"] = TLang(lang, "page.announcements");
  data["ListCount"] = rows.size();
  data["List"] = detail::rowsValue(rows);
  data["Canonical"] = publicBaseURL(req) + "/announcements";
  data["MetaDesc"] = TLang(lang, "seo.announce_list_meta");
  render(app, req, res, "template/default/public/announcements.html", std::move(data));
}

// A malformed id, a missing announcement, one whose status is not 1 and a failed query all get the
// same not-found answer.
void pageAnnounceDetail(App& app, http::Request& req, http::Response& res) {
  constexpr std::string_view kPrefix = "/announcements/";
  std::string_view path = req.path;
  const int64_t id = path.substr(0, kPrefix.size()) == kPrefix
                         ? parseAnnouncementID(path.substr(kPrefix.size()))
                         : 0;
  auto db = DB();
  if (!db) return detail::answerPlainNotFound(res);
  Result<std::optional<Row>> found =
      db->GetRowPrepared("SELECT * FROM nb_announcements WHERE id=? AND status=1", {id});
  // Two levels to test: ok() tells whether the query ran, has_value() whether it found a row.
  if (!found.ok() || !found->has_value()) return detail::answerPlainNotFound(res);
  Row item = **found;
  normalizeSticky(item);
  const std::string body = AsString(item["body"]);

  Value data = baseData(app, req);
  data["PageTitle"] = AsString(item["title"]);
  data["Item"] = item;
  // Only the output of RenderBody may be wrapped as HTML here, not the raw column.
  data["BodyHTML"] = tmpl::trustedHTML(RenderBody(body));
  // Built from the parsed number rather than the path, so "/announcements/007" names
  // "/announcements/7" as its canonical address.
  data["Canonical"] = publicBaseURL(req) + "/announcements/" + std::to_string(id);
  data["MetaDesc"] = metaExcerpt(body);
  render(app, req, res, "template/default/public/announce_detail.html", std::move(data));
}

}  // namespace nb
