// The notice shown instead of the editor when the post to edit is not the member's own live post.
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "posts/editor/editor.h"

namespace nb {

void pagePostEditUnavailable(App& app, http::Request& req, http::Response& res) {
  const std::string lang = ResolveLanguage(req);
  Value data = baseData(app, req);
  const std::string title = TLang(lang, "post.edit_missing_title");
  data["PageTitle"] = title;
  data["NoticeTitle"] = title;
  data["NoIndex"] = true;
  data["NoticeIcon"] = "bx-edit-alt";
  data["NoticeCode"] = "404";
  data["NoticeLead"] = TLang(lang, "post.edit_missing_lead");
  data["NoticeHint"] = TLang(lang, "post.edit_missing_hint");
  data["NoticePrimaryHref"] = "/post";
  data["NoticePrimaryText"] = TLang(lang, "post.edit_missing_new");
  data["NoticeSecondaryHref"] = "/user/posts";
  data["NoticeSecondaryText"] = TLang(lang, "post.edit_missing_mine");
  data["NoticeTertiaryHref"] = "/";
  data["NoticeTertiaryText"] = TLang(lang, "post.edit_missing_home");
  res.status = 404;
  render(app, req, res, "template/default/public/notice.html", std::move(data));
}

}  // namespace nb
