// /api/v1/post/quality-check: the editor's check of a post before it is sent.
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "posts/insights/insights.h"
#include "posts/scores/quality_advice.h"

namespace nb {
namespace {

// Scores a title and body straight from the form. The request passes the session, CSRF token, rate
// limit, setting and field checks in turn, and the first failure ends it with an answer. What is
// left is clamped, scored by BuildQualityCheck, translated in place and sent as JSON.
constexpr size_t kMaxTitleChars = 200;
constexpr size_t kMaxBodyChars = 100000;

// Replaces keys with text inside the result, so it must run once, before toJSON.
void translate(QualityCheckResult& result, const std::string& lang) {
  for (QualityCheckRow& row : result.Checks) {
    // A check without a tip has no key to look up and stays empty.
    if (!row.Tip.empty()) row.Tip = TLang(lang, row.Tip);
  }
  for (std::string& tip : result.Tips) tip = TLang(lang, tip);
}

}  // namespace

void apiPostQualityCheck(App& app, http::Request& req, http::Response& res) {
  SessionPtr user = requireUser(app, res, req);
  if (!user) return;
  const std::string lang = ResolveLanguage(req);
  if (!checkCSRF(app, req, user.get())) return jsonErr(res, 403, TLang(lang, "api.t002"));
  // A member action takes its limit right after the session and token checks, so every
  // attempt counts, refused ones included.
  if (!app.Limit.Allow(rate::kQualityCheck.key(user->UserID), rate::kQualityCheck.limit,
                       rate::kQualityCheck.window)) {
    return jsonErr(res, 429, TLang(lang, "api.t201"));
  }
  if (!insightsEnabled()) return jsonErr(res, 403, TLang(lang, "api.t200"));
  if (!checkTextFields(req, res, {"title", "body", "post_type"})) return;

  const std::string title = req.FormValue("title");
  const std::string body = req.FormValue("body");
  // Counts characters, not bytes: 200 title characters pass in any script, 201 are refused.
  if (utf8Length(title) > kMaxTitleChars || utf8Length(body) > kMaxBodyChars) {
    return jsonErr(res, 3001, TLang(lang, "api.s741"));
  }
  const QualityCheckInput input = ClampQualityCheckInput(title, body, req.FormValue("post_type"));
  QualityCheckResult result = BuildQualityCheck(input.Title, input.Body, input.PostType);
  translate(result, lang);
  jsonOK(res, toJSON(result), "");
}

}  // namespace nb
