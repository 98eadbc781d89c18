// Placeholders of pages being built; each answers the not-found page.
#include "core/render/render.h"
#include "server/handlers.h"

namespace nb {

void pageThread(App& app, Request& req, Response& res) { pageNotFound(app, req, res); }

}  // namespace nb
