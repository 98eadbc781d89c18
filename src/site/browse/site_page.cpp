// A site page ("/about", "/privacy" …) from the site page store.
#include <string>

#include "body/render/body.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/text.h"
#include "platform/tmpl/template.h"
#include "posts/excerpts/excerpts.h"
#include "site/browse/browse.h"
#include "site/browse/browse_common.h"
#include "site/compliance/compliance.h"
#include "site/listing/listing.h"
#include "site/pages/public_pages.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// A key the content lacks reads as empty text, so a missing title and an empty one are treated
// alike.
std::string contentValue(const PublicPageContent& content, std::string_view key) {
  auto it = content.find(std::string(key));
  return it == content.end() ? "" : it->second;
}

}  // namespace

void pageLegal(App& app, http::Request& req, http::Response& res, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return detail::answerPlainNotFound(res);
  const std::string lang = ResolveLanguage(req);
  const PublicPageContent content = ResolvePublicPageContent(lang, stem);
  const std::string title = trimSpace(contentValue(content, kPublicPageTitleKey));
  std::string body = contentValue(content, kPublicPageBodyKey);
  // A title or a body alone is enough for a page; this 404 needs both to be blank.
  if (title.empty() && trimSpace(body).empty()) return detail::answerPlainNotFound(res);
  // Must run before `body` is used: Page, BodyHTML and MetaDesc all read it, so the amended
  // privacy text reaches all three.
  if (stem == "privacy") body = ApplyComplianceToPrivacyBody(body, lang);

  Value data = baseData(app, req);
  data["PageTitle"] = title;
  data["Page"] = {{"slug", stem}, {"title", title}, {"body", body}};
  data["BodyHTML"] = tmpl::trustedHTML(RenderBody(body));
  // Built from the stem, not the request path, so the canonical address does not vary with how the
  // page was reached.
  data["Canonical"] = publicBaseURL(req) + "/" + std::string(stem);
  data["MetaDesc"] = truncateRunes(plainExcerpt(body, 150), 150);
  render(app, req, res, "template/default/public/legal.html", std::move(data));
}

}  // namespace nb
