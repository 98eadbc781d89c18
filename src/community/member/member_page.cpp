// pageUser: the member-centre router and the page data of each tab.
#include <fmt/printf.h>

#include <string>
#include <string_view>

#include "accounts/names/names.h"
#include "accounts/oauth/oauth.h"
#include "community/member/member.h"
#include "community/member/member_lists.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/i18n/server_text.h"
#include "core/render/page_clock.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "posts/insights/insights.h"
#include "posts/profile/profile.h"
#include "posts/stickies/stickies.h"

namespace nb {
namespace {

constexpr const char* kUserTemplates = "template/default/user/";

// One route of the member centre. The path is compared whole with the request path, nav and
// title_key go into the common page data, and file is appended to kUserTemplates. The fill
// function runs after the common data is in place and adds what the tab itself shows.
struct Tab {
  std::string_view path;
  const char* nav;
  const char* title_key;
  const char* file;
  void (*fill)(App&, const http::Request&, const Session&, Value&);
  // Routes that leave this out are open to every signed-in member.
  bool moderators_only = false;
};

// The page gets the filter as it was typed, while the query gets the mapped status: with
// status=foo the list shows status 1 and StatusFilter still holds "foo".
void fillPosts(App&, const http::Request& req, const Session& user, Value& data) {
  const std::string filter = req.queryValue("status");
  data["StatusFilter"] = filter;
  data["MyPosts"] = detail::memberPosts(user.UserID, detail::postStatusFilter(filter));
}

// Comments have no scheduled state, so "scheduled" falls through to status 1 here, unlike in
// fillPosts.
void fillComments(App&, const http::Request& req, const Session& user, Value& data) {
  const std::string filter = req.queryValue("status");
  data["StatusFilter"] = filter;
  data["MyComments"] = detail::memberComments(user.UserID, detail::commentStatusFilter(filter));
}

// The list is read before the notices are marked, so its rows keep their unread state for this one
// view. UnreadNotices is set to 0 by hand because the common page data was put together before the
// marking.
void fillNotices(App&, const http::Request&, const Session& user, Value& data) {
  data["Notices"] = detail::memberNotices(user.UserID);
  detail::markAllNoticesRead(user.UserID);
  data["UnreadNotices"] = int64_t{0};
}

void fillReports(App&, const http::Request& req, const Session& user, Value& data) {
  data["Reports"] = inPageLanguage(myReports(user.UserID), ResolveLanguage(req));
}

void fillModQueue(App& app, const http::Request& req, const Session& user, Value& data) {
  data["Reports"] = inPageLanguage(modReports(user.UserID), ResolveLanguage(req));
  data["ModBoards"] = detail::moderatedBoards(user.UserID);
  Rows stickies = listModStickyPosts(app, user.UserID);
  const std::string lang = ResolveLanguage(req);
  // The labels are reworded in place, so this must happen before the rows are moved into the page
  // data. A row without a label is treated as having an empty one.
  for (Row& post : stickies) {
    post["sticky_until_label"] = wordedServerText(lang, post.value("sticky_until_label", ""));
  }
  data["Stickies"] = std::move(stickies);
}

void fillPassword(App& app, const http::Request& req, const Session& user, Value& data) {
  attachOAuthBindPageData(app, &data, user.UserID, &req);
}

// Needs data["Me"], which commonPageData sets before any fill function runs. Both waits are
// measured from one reading of the clock, and a wait of 0 means the change is allowed.
void fillSettings(App&, const http::Request& req, const Session&, Value& data) {
  const Value& me = data["Me"];
  const int64_t now_sec = now();
  const int64_t nick_left = nameCooldownLeft(AsInt64(Col(me, "display_name_changed_at")), now_sec);
  const int64_t slug_left = nameCooldownLeft(AsInt64(Col(me, "profile_slug_changed_at")), now_sec);
  data["NickCooldownLeft"] = nick_left;
  data["NickCanChange"] = nick_left == 0;
  data["NickCooldownDays"] = cooldownDays(nick_left);
  // Inside the wait the letter case of the name may still change, so the field stays open.
  if (nick_left > 0) {
    // The sum is the moment the wait ends: with 3600 seconds left, the text names a time one hour
    // from now.
    data["NickCaseOnlyText"] = fmt::sprintf(TLang(ResolveLanguage(req), "member.nick_case_only"),
                                            formatUnixMinute(now_sec + nick_left));
  }
  data["SlugCooldownLeft"] = slug_left;
  data["SlugCanChange"] = slug_left == 0;
  data["SlugCooldownDays"] = cooldownDays(slug_left);
  data["PublicProfileURL"] = ProfilePath(normalizeProfileSlug(AsString(Col(me, "profile_slug"))));
}

void fillFavorites(App&, const http::Request&, const Session& user, Value& data) {
  data["Favorites"] = detail::memberFavorites(user.UserID);
}

void fillAttachments(App&, const http::Request&, const Session& user, Value& data) {
  data["Attachments"] = detail::memberAttachments(user.UserID);
}

void fillSubscriptions(App&, const http::Request&, const Session& user, Value& data) {
  data["Subs"] = detail::memberSubscriptions(user.UserID);
}

// Also runs for any path that matches no other tab, since tabFor falls back to the overview.
void fillOverview(App& app, const http::Request& req, const Session& user, Value& data) {
  const detail::OverviewCounts counts = detail::overviewCounts(user.UserID);
  data["SubCount"] = counts.subscriptions;
  data["PostCount"] = counts.posts;
  attachOverviewInsights(app, data, user.UserID, ResolveLanguage(req));
}

// Kept out of kTabs because it is the fallback; its empty path is not compared with anything.
constexpr Tab kOverview{"", "overview", "page.user_center", "overview.html", fillOverview};

// The paths are distinct and matched whole, so the order of the rows does not affect which tab is
// found. A new tab needs a row here, or its address shows the overview.
constexpr Tab kTabs[] = {
    {"/user/mod", "mod", "page.user_mod", "mod.html", fillModQueue, true},
    {"/user/posts", "posts", "page.user_posts", "posts.html", fillPosts},
    {"/user/comments", "comments", "page.user_comments", "comments.html", fillComments},
    {"/user/notices", "notices", "page.user_notices", "notices.html", fillNotices},
    {"/user/reports", "reports", "page.user_reports", "reports.html", fillReports},
    {"/user/password", "password", "page.user_password", "password.html", fillPassword},
    {"/user/settings", "settings", "page.user_settings", "settings.html", fillSettings},
    {"/user/favorites", "fav", "page.user_favorites", "favorites.html", fillFavorites},
    {"/user/attachments", "attach", "page.user_attachments", "attachments.html", fillAttachments},
    {"/user/subscriptions", "subs", "page.user_subs", "subscriptions.html", fillSubscriptions},
};

// Removes a single trailing slash: "/user/posts/" becomes "/user/posts", while "/" stays as it is.
// The result is a view into the caller's text, which must stay alive.
std::string_view tabPath(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The reference points at a constant of this namespace, so it stays valid after the call.
const Tab& tabFor(std::string_view path) {
  path = tabPath(path);
  for (const Tab& tab : kTabs) {
    if (tab.path == path) return tab;
  }
  return kOverview;
}

// The address the sign-in page sends the member back to: path and query as they came.
std::string signInAddress(const http::Request& req) {
  std::string back = req.raw_path.empty() ? req.path : req.raw_path;
  if (!req.raw_query.empty()) back += "?" + req.raw_query;
  return "/login?next=" + back;
}

// Runs before the tab is filled, because fillSettings reads Me and the moderator check in
// buildMemberPage reads this data as well.
Value commonPageData(App& app, const http::Request& req, const Session& user, const Tab& tab) {
  Value data = baseData(app, req);
  data["NoIndex"] = true;
  data["Me"] = detail::memberRow(user.UserID);
  data["UNav"] = tab.nav;
  // Any value other than "0" counts as on, and so does a setting that was never stored.
  data["InsightsEnabled"] = GetSetting("insights_enabled", "1") != "0";
  data["PageTitle"] = TLang(ResolveLanguage(req), tab.title_key);
  return data;
}

}  // namespace

MemberPage buildMemberPage(App& app, const http::Request& req, const Session& user) {
  const Tab& tab = tabFor(req.path);
  MemberPage page;
  page.data = commonPageData(app, req, user, tab);
  // This address has no row in kTabs, so tabFor returned the overview, whose nav and title the
  // common data carries. The branch has to come before the fill call, or the overview would be
  // shown instead. An empty template name from pageUserInsights turns into a redirect.
  if (tabPath(req.path) == "/user/insights") {
    page.template_name = pageUserInsights(app, req, user, page.data);
    if (page.template_name.empty()) page.redirect = "/user/";
    return page;
  }
  // Checked before the fill, so the report queue is not read for a member who may not see it. A
  // missing IsMod counts as false.
  if (tab.moderators_only && !page.data.value("IsMod", false)) {
    page.redirect = "/user";
    return page;
  }
  tab.fill(app, req, user, page.data);
  page.template_name = std::string(kUserTemplates) + tab.file;
  return page;
}

// Each request ends in exactly one of three answers: the sign-in redirect, the redirect the page
// asked for, or the rendered template. The redirect must be tested before rendering, since a
// redirecting page may have no template name.
void pageUser(App& app, http::Request& req, http::Response& res) {
  SessionPtr user = app.Sess.FromRequest(req, kSessionKindUser);
  if (!user) return res.redirect(signInAddress(req));
  MemberPage page = buildMemberPage(app, req, *user);
  if (!page.redirect.empty()) return res.redirect(page.redirect);
  render(app, req, res, page.template_name, std::move(page.data));
}

}  // namespace nb
