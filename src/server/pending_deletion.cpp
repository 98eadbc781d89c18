// Placeholders of handlers being built; each answers exactly as an unknown path does.
#include "server/handlers.h"

namespace nb {

void apiBatchPosts(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiDeletePost(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiBatchComments(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

}  // namespace nb
