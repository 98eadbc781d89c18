/*
 * Turns page data and a template name into the HTML answer. render first moves the CSRF tokens out
 * of the data, then fills in the keys it owns, and only then runs the template, with translations
 * bound to the page's language. The body is set only after the template succeeds; failures share
 * one plain-text 500 answer.
 */
#include "core/render/render.h"

#include <utility>

#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/render/script_texts.h"
#include "core/render/script_values.h"
#include "core/session/csrf_mask.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

// False for a missing key, a value that is not text, and "".
bool isNonEmptyText(const Value& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() && !it->get<std::string>().empty();
}

// Settles Lang (the page language) and adds the keys render owns.
std::string addRenderKeys(App& app, std::string_view name, Value& data) {
  const bool debug = app.Cfg && app.Cfg->App.Debug();
  data["SQLQueryCount"] = currentRequestSQLCount().value_or(0);
  data["ShowSQLQueryCount"] = debug;
  data["AppDebug"] = debug;
  if (!isNonEmptyText(data, "Lang")) data["Lang"] = GetI18n().DefaultLang();
  // The console's pages bring their own table; a public page gets the one its scripts need.
  if (!data.contains("I18nJS")) {
    // Lang has to be settled before this line, since it picks the language of the table.
    data["I18nJS"] = i18nScriptTable(data["Lang"].get<std::string>(), scriptPagesOf(name));
  }
  if (name.find("/admin/") != std::string_view::npos && !data.contains("PageIcon")) {
    // An icon already set by the handler wins, and a blank ANav adds none.
    auto nav = data.find("ANav");
    if (nav != data.end() && nav->is_string() && !trim(nav->get<std::string>()).empty()) {
      data["PageIcon"] = adminNavIcon(nav->get<std::string>());
    }
  }
  return data["Lang"].get<std::string>();
}

// The tokens behind the page's markers go to the answer, never to a template.
void takeCSRFTokens(http::Response& res, Value& data) {
  // Data that was not started with baseData may lack the entry; then there is nothing to mask.
  auto it = data.find(kPageCSRFTokensKey);
  if (it == data.end()) return;
  maskPageCSRFTokens(res, *it);
  data.erase(it);
}

void answerTemplateFailure(http::Response& res, const std::string& lang) {
  res.text(500, TLang(lang, "err.template") + "\n");
  // Keeps browsers from guessing another type for the plain text.
  res.setHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace

void render(App& app, const http::Request&, http::Response& res, std::string_view name,
            Value data) {
  // The steps below look up and add keys, which needs an object.
  if (!data.is_object()) data = Value::object();
  takeCSRFTokens(res, data);
  const std::string lang = addRenderKeys(app, name, data);
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  if (!app.TPL) return answerTemplateFailure(res, lang);

  tmpl::RenderContext ctx;
  ctx.funcs = &templateFunctions();
  ctx.translate = [&lang](const std::string& key) { return TLang(lang, key); };
  Result<std::string> page = app.TPL->render(name, data, ctx);
  if (!page) {
    logf("template {}: {}", name, page.error().message());
    return answerTemplateFailure(res, lang);
  }
  res.body = std::move(*page);
  // Drops a file attached to the response earlier, leaving the page as its content.
  res.file.reset();
  res.markWritten();
}

}  // namespace nb
