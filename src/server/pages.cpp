// The public page router: short legacy paths redirect, each public path goes to its page
// handler, everything else gets the not-found page.
#include <string_view>

#include "accounts/auth/auth.h"
#include "core/render/render.h"
#include "server/handlers.h"
#include "site/pages/public_pages.h"

namespace nb {
namespace {

// Maps a public path to its page handler by tests tried from top to bottom, where the first match
// wins. routePages cuts one trailing slash, lets redirectShortPath answer, and only then compares
// paths. Handlers get the request itself, so req.path still holds the path as it was before the
// cut. A single-segment path no test took is offered to the public page overlay, and what remains
// ends in pageNotFound.
bool startsWith(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// "/b/x" -> "/board/x" and the like, keeping the query as it came.
bool redirectShortPath(const Request& req, Response& res, std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {"/b/", "/board/"}, {"/t/", "/topic/"}, {"/c/", "/category/"}};
  for (const auto& [from, to] : kShort) {
    // The caller has already cut a trailing slash, so "/b/" arrives as "/b" and matches nothing
    // here, while "/b/x/" becomes "/board/x".
    if (!startsWith(path, from)) continue;
    std::string target = std::string(to) + std::string(path.substr(from.size()));
    if (!req.raw_query.empty()) target += "?" + req.raw_query;
    // Browsers may keep a permanent redirect, so a later change to the table may not reach earlier
    // visitors.
    res.redirect(target, 301);
    return true;
  }
  return false;
}

}  // namespace

void routePages(App& app, Request& req, Response& res) {
  std::string_view path = req.path;
  // Only one slash goes: "/login/" becomes "/login", but "/login//" becomes "/login/" and misses
  // the login test.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The substr(1) further down would throw on an empty path.
  if (path.empty()) path = "/";
  if (redirectShortPath(req, res, path)) return;
  if (startsWith(path, "/u/")) return answerPlainNotFound(res);

  if (path == "/") return pageHome(app, req, res);
  if (path == "/popular") return pagePopular(app, req, res);
  if (path == "/latest") return pageLatest(app, req, res);
  if (path == "/login") return pageLogin(app, req, res, "user");
  if (path == "/register") return pageRegister(app, req, res);
  if (path == "/reset") return pageReset(app, req, res);
  if (path == "/post") return pagePost(app, req, res);
  if (path == "/discover") return pageDiscover(app, req, res);
  // The exact test plus the prefix with its slash keeps a path such as "/username" out.
  if (path == "/user" || startsWith(path, "/user/")) return pageUser(app, req, res);
  if (path == "/admin" || startsWith(path, "/admin/")) return pageAdmin(app, req, res);
  if (path == "/announcements") return pageAnnouncements(app, req, res);
  if (startsWith(path, "/announcements/")) return pageAnnounceDetail(app, req, res);
  if (path == "/category") return pageCategoryIndex(app, req, res);
  // One trailing slash is already gone, so "/category//" is what arrives here; the prefix test
  // below would take it with an empty name.
  if (path == "/category/") return res.redirect("/category", 301);
  if (startsWith(path, "/category/")) return pageCategory(app, req, res);
  if (startsWith(path, "/board/")) return pageBoard(app, req, res);
  if (startsWith(path, "/tag/")) return pageTag(app, req, res);
  if (startsWith(path, "/topic/")) return pageThread(app, req, res);
  if (startsWith(path, "/profile/")) return pageProfile(app, req, res);
  if (path == "/search") return pageSearch(app, req, res);

  std::string_view stem = path.substr(1);
  if (!stem.empty() && stem.find('/') == std::string_view::npos &&
      IsPublicPageOverlayStem(stem)) {
    return pageLegal(app, req, res, stem);
  }
  pageNotFound(app, req, res);
}

}  // namespace nb
