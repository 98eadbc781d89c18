// Placeholders of pages being built; each answers the not-found page.
#include "core/render/render.h"
#include "server/handlers.h"

namespace nb {

// Defines handlers that the page and API routers name, so those routes link and can be called
// while they behave like unknown addresses. Pages answer through pageNotFound, and the search API
// through answerAPINotFound.
void pageCategoryIndex(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageCategory(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageBoard(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageTag(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageSearch(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageAnnouncements(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageAnnounceDetail(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageProfile(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
// The last parameter is the stem routePages passes; it stays in the signature although this body
// ignores it.
void pageLegal(App& app, Request& req, Response& res, std::string_view) {
  pageNotFound(app, req, res);
}
// API callers get the JSON error here instead of an HTML page.
void apiSearch(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

}  // namespace nb
