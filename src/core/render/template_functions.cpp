// The functions every template may call.
#include <fmt/format.h>

#include <functional>

#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/render/page_clock.h"
#include "core/render/render.h"
#include "core/render/script_values.h"
#include "core/schema/schema.h"
#include "core/web/assets.h"
#include "core/web/privacy.h"
#include "core/web/slug.h"

namespace nb {
namespace {

using Args = std::vector<Value>;
using tmpl::Func;

Error wrongArgCount(std::string_view name, size_t wanted, size_t got) {
  return Error(
      fmt::format("{} takes {} argument{}, got {}", name, wanted, wanted == 1 ? "" : "s", got));
}

// A function of exactly one argument.
Func unary(std::string_view name, std::function<Value(const Value&)> fn) {
  return [name, fn = std::move(fn)](const Args& args) -> Result<Value> {
    if (args.size() != 1) return wrongArgCount(name, 1, args.size());
    return fn(args[0]);
  };
}

// A function of exactly two arguments.
Func binary(std::string_view name, std::function<Value(const Value&, const Value&)> fn) {
  return [name, fn = std::move(fn)](const Args& args) -> Result<Value> {
    if (args.size() != 2) return wrongArgCount(name, 2, args.size());
    return fn(args[0], args[1]);
  };
}

// One text function applied to the argument read as text.
Func onText(std::string_view name, std::string (*fn)(std::string_view)) {
  return unary(name, [fn](const Value& v) { return Value(fn(AsString(v))); });
}

// T(key) in the site's default language; T(key, fallback) gives the fallback when no pack has the
// key. render replaces it with the page language's.
Result<Value> translateInDefaultLanguage(const Args& args) {
  if (args.size() != 1 && args.size() != 2) return wrongArgCount("T", 1, args.size());
  const std::string key = AsString(args[0]);
  std::string text = GetI18n().T(key);
  if (args.size() == 2 && text == key) return Value(args[1]);
  return Value(std::move(text));
}

// TN(key, count) in the site's default language; render replaces it with the page language's.
Result<Value> countedInDefaultLanguage(const Args& args) {
  if (args.size() != 2) return wrongArgCount("TN", 2, args.size());
  return Value(TLangCount(GetI18n().DefaultLang(), AsString(args[0]), AsInt64(args[1])));
}

bool isUnreservedQueryByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Escapes text as one query value: " " as "+", every other reserved byte as "%XX".
std::string queryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreservedQueryByte(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<Value> gatherDict(const Args& args) {
  if (args.size() % 2 != 0) return Error("dict 参数须成对");
  Value table = Value::object();
  for (size_t i = 0; i < args.size(); i += 2) {
    if (!args[i].is_string()) return Error("dict 键须为字符串");
    table[args[i].get<std::string>()] = args[i + 1];
  }
  return table;
}

tmpl::FuncTable buildFunctionTable() {
  tmpl::FuncTable funcs;
  funcs["asset"] = unary("asset", [](const Value& v) { return Value(AssetURL(AsString(v))); });
  funcs["json"] = unary("json", [](const Value& v) { return tmpl::trustedJS(mustJSON(v)); });
  funcs["jsString"] =
      unary("jsString", [](const Value& v) { return tmpl::trustedJS(jsStringLiteral(v)); });
  funcs["maskEmail"] = onText("maskEmail", MaskEmail);
  funcs["maskText"] = onText("maskText", MaskText);
  funcs["maskUsername"] = onText("maskUsername", MaskUsername);
  funcs["privacy"] = binary("privacy", [](const Value& kind, const Value& v) {
    return tmpl::trustedHTML(Privacy(AsString(kind), v));
  });
  funcs["plus1"] = unary("plus1", [](const Value& v) { return Value(AsInt64(v) + 1); });
  funcs["asInt"] = unary("asInt", [](const Value& v) { return Value(AsInt64(v)); });
  funcs["userAvatar"] =
      unary("userAvatar", [](const Value& v) { return Value(UserAvatarURL(AsString(v))); });
  funcs["urlquery"] =
      unary("urlquery", [](const Value& v) { return Value(queryEscape(AsString(v))); });
  funcs["T"] = translateInDefaultLanguage;
  funcs["TN"] = countedInDefaultLanguage;
  funcs["fmtUnix"] =
      unary("fmtUnix", [](const Value& v) { return Value(formatUnixMinute(AsInt64(v))); });
  funcs["isoTime"] =
      unary("isoTime", [](const Value& v) { return Value(formatISOTime(AsInt64(v))); });
  funcs["boardURL"] = onText("boardURL", BoardPath);
  funcs["categoryURL"] = onText("categoryURL", CategoryPath);
  funcs["profileURL"] = onText("profileURL", ProfilePath);
  funcs["topicURL"] = binary("topicURL", [](const Value& id, const Value& slug) {
    return Value(TopicPath(AsInt64(id), AsString(slug)));
  });
  funcs["dict"] = gatherDict;
  // T(seedKey(name), name): a name or description the set-up gave its category or board in the
  // page's language, any other text as it stands.
  funcs["seedKey"] = unary("seedKey", [](const Value& v) {
    return Value(std::string(SeededTextKey(AsString(v))));
  });
  return funcs;
}

}  // namespace

const tmpl::FuncTable& templateFunctions() {
  static const tmpl::FuncTable funcs = buildFunctionTable();
  return funcs;
}

}  // namespace nb
