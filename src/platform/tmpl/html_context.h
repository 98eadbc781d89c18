#pragma once
// Where in an HTML page a point of a template stands, read from the literal text before it.
// This decides how each {{ }} is escaped.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb::tmpl::detail {

enum class State : uint8_t {
  Text,
  RCData,  // inside <textarea> or <title>
  TagName,
  Tag,  // inside a tag, between attributes
  AttrName,
  AfterAttrName,
  BeforeValue,
  AttrValue,
  Script,
  Style,
  Comment,
  Declaration,  // <!DOCTYPE ...>, <?...>
};
enum class Element : uint8_t { None, Script, Style, Textarea, Title };
enum class AttrKind : uint8_t { Plain, URL, JS, CSS, HTML };
enum class Delim : uint8_t { None, Double, Single, Unquoted };
enum class JSState : uint8_t {
  Expr,
  DqString,
  SqString,
  Template,
  LineComment,
  BlockComment,
  Regexp
};
enum class Slash : uint8_t { Regexp, Div, Unknown };  // what a '/' would start in JavaScript
// How far into a URL attribute value: nothing yet; only literal scheme letters; a value and
// maybe scheme letters after it; past the point where a scheme could still form.
enum class URLPart : uint8_t { Start, Scheme, AfterValue, Rest };

struct Context {
  State state = State::Text;
  Element element = Element::None;  // the raw-text element the current tag opens or closes
  bool end_tag = false;
  AttrKind attr = AttrKind::Plain;
  Delim delim = Delim::None;
  JSState js = JSState::Expr;
  Slash slash = Slash::Regexp;
  bool js_escape = false;  // after '\' in a string or regexp, or after '*' in a block comment
  bool js_class = false;   // inside [...] of a regexp
  uint8_t js_braces = 0;   // open braces of the template literal ${ } being read; 0 outside
  URLPart url = URLPart::Start;
  std::string name;  // the tag or attribute name being read

  bool operator==(const Context&) const = default;
  std::string key() const;
};

// Moves ctx over literal template text and appends what the page gets (the text without its
// HTML comments) to emitted. On error, error_offset is where in text it was found.
Error scanText(Context& ctx, std::string_view text, std::string& emitted, size_t& error_offset);

enum class Content : uint8_t {
  Drop,  // inside a comment: nothing is written
  HTMLText,
  AttrText,
  SrcDoc,  // an attribute holding HTML
  URLStart,
  URLRest,
  JSValue,
  JSString,
  JSTemplateString,
  CSS,
};
enum class Encoding : uint8_t { None, QuotedAttr, UnquotedAttr };

struct Sink {
  Content content = Content::Drop;
  Encoding encoding = Encoding::None;
};

// How a value inserted at ctx is written; moves ctx past the value.
Result<Sink> insertValue(Context& ctx);

// The context after two branches that ended in a and b.
Result<Context> join(const Context& a, const Context& b);

}  // namespace nb::tmpl::detail
