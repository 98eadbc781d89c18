#pragma once
// HTML templates with Jinja-style syntax and contextual auto-escaping.
//
//   nb::tmpl::TemplateSet set;
//   if (nb::Error err = set.loadDir("template/default")) nb::fatalf("{}", err.message());
//
//   nb::tmpl::FuncTable funcs;
//   funcs["plus1"] = [](const std::vector<nb::Value>& args) -> nb::Value {
//     return args.at(0).get<int64_t>() + 1;  // or return nb::Error("...") from a Result<Value>
//   };
//   nb::tmpl::RenderContext ctx;
//   ctx.funcs = &funcs;
//   ctx.translate = [&](const std::string& key) { return lookUp(lang, key); };  // T("key")
//   // T("key", fallback) gives the fallback where the translator answers the key itself.
//   // TN("key", n) takes "key.one" when n is 1 and the translator knows it, with "%d" as n.
//   nb::Result<std::string> page = set.render("template/default/public/login.html", data, ctx);
//   if (!page) nb::logf("template {}", page.error().message());
//
// Syntax: {{ expr }}, {% if %}/{% elif %}/{% else %}/{% endif %}, {% for x in xs %} (also
// {% for k, v in obj %} and {% else %} for an empty list) with loop.index, loop.index0,
// loop.first, loop.last and loop.length, {% set x = expr %}, {% include "name" %}, {# comment #},
// '-' next to a delimiter to trim white space on that side, filters x | f and x | f(arg), calls
// f(a, b), a.b, a["b"], a[0], literals, == != < <= > >= and or not in is, + - * / %, ~.
//
// Every {{ }} is escaped for the place where it stands in the page, decided once at load time:
// HTML text, attribute values (URL attributes refuse unsafe schemes, on* attributes get
// JavaScript, style= gets CSS), <script> (JSON) and <style> (CSS values only). HTML comments of
// the templates are left out of the output. Values made by trustedHTML (or the `safe` filter),
// trustedCSS and trustedJS are written unescaped in their own context; a value made by
// answerSlot is written as it stands wherever it is.
//
// A TemplateSet is filled once, then only read: any number of threads may render at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb::tmpl {

// A function a template may call as f(a, b) or apply as a filter, x | f(b) == f(x, b). A failed
// result fails the whole render. Trusted values among the arguments arrive as plain text.
using Func = std::function<nb::Result<Value>(const std::vector<Value>& args)>;
using FuncTable = std::unordered_map<std::string, Func>;

// The page's T(key).
using Translator = std::function<std::string(const std::string& key)>;

struct RenderContext {
  const FuncTable* funcs = nullptr;  // looked up before the built-in filters
  Translator translate;              // when set, answers T(...) and TN(...) ahead of funcs
};

struct Limits {
  int max_include_depth = 32;
  int64_t max_loop_iterations = 1'000'000;  // over all loops of one render
  int64_t max_node_runs = 20'000'000;       // tags and texts executed in one render
  size_t max_output_bytes = 64u << 20;      // also caps any one string a template builds
};

// Values that are written without escaping in their own context. Only these constructors make
// them; data read from JSON text or the database is never trusted.
Value trustedHTML(std::string html);
Value trustedCSS(std::string css);
Value trustedJS(std::string js);

// A placeholder that the server replaces as the answer goes out (such as the marker of a
// token, see http/fresh_values.h): written as it stands in any context, so that the page holds
// it exactly where a template put this value; as plain text (toPlain, JSON) it is "".
Value answerSlot(std::string placeholder);

// A deep copy in which every trusted value is replaced by its plain text (for JSON encoding).
Value toPlain(const Value& value);

class TemplateSet {
 public:
  TemplateSet();
  ~TemplateSet();
  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;

  // Adds every file under root, at any depth, whose name ends with ".html", named by its path
  // starting with root ("template/default/public/login.html"). Stops at the first read or parse
  // error, which names the file and line; an include of a template that no file provides is an
  // error too.
  Error loadDir(const std::string& root);

  // Adds (or replaces) one template. Includes may name templates added later.
  Error addString(const std::string& name, std::string_view text);

  bool has(std::string_view name) const;
  void setLimits(const Limits& limits);

  // Executes the named template with data. The error names the template and line.
  Result<std::string> render(std::string_view name, const Value& data,
                             const RenderContext& ctx = {}) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nb::tmpl
