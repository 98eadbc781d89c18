#pragma once
// Every handler the dispatch tables name. Handlers of areas that are not built yet answer the
// way an unknown path does (see pending.cpp); each moves to its own area when that is built.
#include "core/app/app.h"
#include "install/install.h"  // routeInstall, routeInstallAPI, ServeInstallRestartRequired
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

using http::Request;
using http::Response;

#define NB_HANDLER(name) void name(App& app, Request& req, Response& res)

// Public site and presentation
NB_HANDLER(routePages);
NB_HANDLER(pageUser);  // member centre
NB_HANDLER(pagePost);  // post editor
NB_HANDLER(serveSiteLogo);
NB_HANDLER(ServeFavicon);
NB_HANDLER(handleRobots);
NB_HANDLER(handleSitemap);
NB_HANDLER(handleAdRedirect);
NB_HANDLER(apiFeed);
NB_HANDLER(apiSearch);
NB_HANDLER(routeAdminFaviconAPI);

// Attachments
NB_HANDLER(ServeAttach);
NB_HANDLER(ServeDownload);
NB_HANDLER(routeAttachAPI);

// Accounts and sign-in
NB_HANDLER(handleOAuthStart);
NB_HANDLER(handleOAuthCallback);
NB_HANDLER(handleAPIUserOAuthStatus);
NB_HANDLER(handleAPIUserOAuthUnlink);
NB_HANDLER(apiModAction);

// Posts, discussion and ranking
NB_HANDLER(apiCreatePost);
NB_HANDLER(apiUpdatePost);
NB_HANDLER(apiComment);
NB_HANDLER(apiVote);
NB_HANDLER(apiBlock);
NB_HANDLER(apiReport);
NB_HANDLER(apiProfile);
NB_HANDLER(apiDisable);
NB_HANDLER(apiFavorite);
NB_HANDLER(apiSubscribe);
NB_HANDLER(apiBatchPosts);
NB_HANDLER(apiDeletePost);
NB_HANDLER(apiBatchComments);
NB_HANDLER(apiPostQualityCheck);
NB_HANDLER(apiModStickies);  // after requireUser

// Admin console
NB_HANDLER(routeAdminAPI);
NB_HANDLER(apiAdminBootstrap);

// Distribution
NB_HANDLER(routeDistAPI);

#undef NB_HANDLER

// The dispatcher: security headers, path guards, then the installed or install-mode table.
void ServeHTTP(App& app, Request& req, Response& res);
// True for requests whose answer needs no database or outside call (static folders, refused
// paths, install-mode pages): the server answers those on its I/O threads.
bool AnswersWithoutWaiting(const Request& req);
void routeAPI(App& app, Request& req, Response& res);

// Shared answers of the dispatcher.
void answerForbidden(Response& res);
void answerAPINotFound(Request& req, Response& res);
void answerPlainNotFound(Response& res);

}  // namespace nb
