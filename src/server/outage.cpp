// The answer of a request that found the database unavailable (away, or too busy to serve it in
// time). Whatever the handler made of the rows it could not read (an empty list, "not found",
// "sign in", a server error) is replaced: pages answer 503 with Retry-After and the error page
// saying the site is busy,
// the JSON API the busy envelope (error_code 503), anything else a plain 503; none of them may
// be stored by a cache.
#include <string>
#include <string_view>

#include "core/app/json_answer.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "platform/http/wire_response.h"
#include "server/handlers.h"

namespace nb {
namespace {

constexpr std::string_view kNoStore = "no-store";

void answerOutagePage(App& app, const Request& req, Response& res) {
  // The page data is read while the request is still marked: its reads fail at once and the
  // page falls back to the defaults a fresh site shows.
  Value data = baseData(app, req);
  const std::string lang = ResolveLanguage(req);
  data["PageTitle"] = TLang(lang, "error.busy_title");
  data["ErrorTitle"] = TLang(lang, "error.busy_title");
  data["ErrorMessage"] = TLang(lang, "error.busy_lead");
  data["NoIndex"] = true;
  data["ErrorCode"] = 503;
  res.status = 503;
  render(app, req, res, "template/default/public/error.html", std::move(data));
  res.status = 503;
}

}  // namespace

void answerDatabaseOutage(App& app, const Request& req, Response& res, OutageAnswer kind) {
  Response fresh;
  switch (kind) {
    case OutageAnswer::kJSON:
      jsonErr(fresh, 503, TLang(ResolveLanguage(req), "api.server_busy"));
      break;
    case OutageAnswer::kPage:
      answerOutagePage(app, req, fresh);
      break;
    case OutageAnswer::kPlain:
      fresh.text(503, "503 service unavailable\n");
      break;
  }
  fresh.setHeader("Retry-After", std::to_string(http::kRetryAfterSeconds));
  fresh.setHeader("Cache-Control", std::string(kNoStore));
  // The security headers the dispatcher set stay; everything the handler added goes (a cookie
  // that would sign the member out, caching headers of the page that was not made).
  for (const char* name : {"X-Content-Type-Options", "Referrer-Policy", "X-Frame-Options",
                           "Content-Security-Policy", "Permissions-Policy",
                           "Strict-Transport-Security"}) {
    const std::string& value = res.headers.get(name);
    if (!value.empty()) fresh.setHeader(name, value);
  }
  res = std::move(fresh);
}

}  // namespace nb
