// The router of the moderators' actions.
#include "community/moderation/moderation.h"
#include "community/moderation/report_action.h"
#include "core/app/json_answer.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "posts/stickies/stickies.h"

namespace nb {

// The checks shared by all actions run here, before the path is looked at, so the handlers take a
// valid session for granted. An unknown path gets its 404 only after them.
void apiModAction(App& app, http::Request& req, http::Response& res) {
  SessionPtr member = requireUser(app, res, req);
  // requireUser has the response in hand and answers itself when there is no member.
  if (!member) return;
  const std::string lang = ResolveLanguage(req);
  if (!checkCSRF(app, req, member.get())) return jsonErr(res, 403, TLang(lang, "api.t002"));
  req.postForm();

  if (req.path == "/api/v1/mod/report") {
    return moderation_detail::apiModReport(app, req, res, *member);
  }
  if (req.path == "/api/v1/mod/sticky") return apiModSticky(app, req, res, *member);
  if (req.path == "/api/v1/mod/feed-batch") return apiModFeedBatch(app, req, res, *member);
  jsonErr(res, 404, TLang(lang, "api.s340"));
}

}  // namespace nb
