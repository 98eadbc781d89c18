// Placeholders of pages being built; each answers the not-found page.
#include "core/render/render.h"
#include "server/handlers.h"

namespace nb {

void pageHome(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pagePopular(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageLatest(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void pageDiscover(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }
void apiFeed(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

}  // namespace nb
