#pragma once
// How every HTML page is made: a handler starts the page data with baseData, adds its own keys
// and calls render with a template name such as "template/default/public/404.html".
#include <memory>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/tmpl/template.h"

namespace nb {

// The folder of the page templates, relative to the working directory; template names start
// with it.
inline constexpr const char* kTemplateDir = "template/default";

// Parses every file under kTemplateDir whose name ends in ".html" (lower case) into app.TPL.
// The first read or parse error is returned and TPL stays unset.
Error loadTemplates(App& app);
// The same for any folder; names start with `dir`.
Result<std::shared_ptr<const tmpl::TemplateSet>> loadTemplateSet(const std::string& dir);

// The functions every template may call: asset, safe, json, jsString, maskEmail, maskText,
// privacy, maskUsername, plus1, asInt, userAvatar, urlquery, T, fmtUnix, isoTime, boardURL,
// categoryURL, profileURL, topicURL, dict.
const tmpl::FuncTable& templateFunctions();

// The texts the public pages' scripts receive (script_texts.h splits them by kind of page), and
// "captcha_required" / "captcha_load_fail" copied from their "js." keys.
Value buildI18nJS(std::string_view lang);
// The same table as a finished script value, written once per language.
Value i18nScriptTable(std::string_view lang);

// The data every page starts from: language, site and product facts, sessions and CSRF token,
// member and moderator facts, times and the language switcher, plus what the site layer adds
// (navigation, theme, compliance notices, logo and the like) once it installed its part.
Value baseData(App& app, const http::Request& req);
// The site layer's part of the page data: adds its keys to `data`, which holds the core keys.
using SitePageData = void (*)(App& app, const http::Request& req, Value& data);
void setSitePageData(SitePageData add);

// Whether the footer shows the version (always).
bool footerShowDevVersion(App& app, const http::Request& req);

// Adds SQLQueryCount, ShowSQLQueryCount, AppDebug, Lang and I18nJS (when missing; the script
// texts of the template's kind of page, script_texts.h) and PageIcon (console pages), executes the named template and answers with the page. The page goes out only when
// the whole template ran; any failure answers 500 with the text of "err.template" instead.
void render(App& app, const http::Request& req, http::Response& res, std::string_view name,
            Value data = Value::object());

// Status 404 with the page "public/404.html": the common page data plus PageTitle, NoIndex and
// RequestPath.
void pageNotFound(App& app, const http::Request& req, http::Response& res);

}  // namespace nb
