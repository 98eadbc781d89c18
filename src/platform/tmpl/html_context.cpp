/*
 * Follows literal template text the way a browser would parse it, and says for each point what
 * kind of content a value inserted there becomes. scanText runs a Scanner over one piece of text,
 * updating the Context and copying the text without its HTML comments; insertValue picks the Sink
 * and moves the Context past the value. They must be called in template order on the same Context,
 * since a tag, string or URL may span several pieces. join merges the contexts of two paths, or
 * reports that they cannot be merged.
 */
#include "platform/tmpl/html_context.h"

#include <fmt/format.h>

#include <cctype>

#include "platform/tmpl/escape.h"

namespace nb::tmpl::detail {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
// Bytes from 0x80 up count as identifier characters, so names written in UTF-8 are not taken for
// operators.
bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The prefix must be given in lower case, because only the text is folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Names the elements whose content is not parsed as ordinary markup; the name must already be in
// lower case.
Element elementNamed(std::string_view name) {
  if (name == "script") return Element::Script;
  if (name == "style") return Element::Style;
  if (name == "textarea") return Element::Textarea;
  if (name == "title") return Element::Title;
  return Element::None;
}

std::string_view elementName(Element element) {
  switch (element) {
    case Element::Script:
      return "script";
    case Element::Style:
      return "style";
    case Element::Textarea:
      return "textarea";
    case Element::Title:
      return "title";
    default:
      return "";
  }
}

bool isURLAttribute(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "action", "archive",    "background", "cite", "classid",  "codebase", "data",
      "dynsrc", "formaction", "href",       "icon", "longdesc", "lowsrc",   "manifest",
      "ping",   "poster",     "profile",    "src",  "srcset",   "usemap",
  };
  for (std::string_view url_name : kNames) {
    if (name == url_name) return true;
  }
  // Custom attributes are judged by their spelling, so "image-url" counts as a URL although it is
  // not in the list.
  return name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
         name.find("url") != std::string_view::npos;
}

// Chooses the kind from the name after one prefix is removed: "data-src" is judged as "src" and
// "xlink:href" as "href", both URLs. Any remaining name that starts with "on" is treated as an
// event handler.
AttrKind attrKindOf(std::string_view name) {
  if (name.starts_with("data-")) {
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrKind::URL;
    name.remove_prefix(colon + 1);
  }
  if (name.starts_with("on")) return AttrKind::JS;
  if (name == "style") return AttrKind::CSS;
  if (name == "srcdoc") return AttrKind::HTML;
  if (isURLAttribute(name)) return AttrKind::URL;
  return AttrKind::Plain;
}

// After these words a '/' starts a regular expression, although they look like identifiers, after
// which it would divide.
bool isRegexpKeyword(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "return", "typeof", "instanceof", "in", "of",   "new",   "delete",
      "void",   "throw",  "case",       "do", "else", "yield", "await",
  };
  for (std::string_view w : kWords) {
    if (word == w) return true;
  }
  return false;
}

// The state at the start of a script, where a '/' can only begin a regular expression. A js_braces
// of 0 means that the code is not inside a "${" of a template literal.
void resetJS(Context& c) {
  c.js = JSState::Expr;
  c.slash = Slash::Regexp;
  c.js_escape = false;
  c.js_class = false;
  c.js_braces = 0;
}

// Key() and comparisons cover these fields, so leftovers from a finished attribute would make two
// otherwise equal contexts differ, and join could refuse them.
void resetAttr(Context& c) {
  c.attr = AttrKind::Plain;
  c.delim = Delim::None;
  c.url = URLPart::Start;
  resetJS(c);
}

// A cursor over one piece of text that works directly on the caller's Context, so whatever is
// unfinished at the end is picked up by the next Scanner. A step either consumes characters or
// changes to a state that will.
class Scanner {
 public:
  Scanner(Context& c, std::string_view t, std::string& out) : c_(c), t_(t), out_(out) {}

  Error run() {
    while (i_ < t_.size()) {
      if (Error err = step()) return err;
    }
    return {};
  }

  // After an error this is near the cause, not exactly on it: scripts and attribute values are
  // checked before the cursor moves over them, so it points at the start of that stretch.
  size_t offset() const { return i_; }

 private:
  Error step() {
    switch (c_.state) {
      case State::Text:
        return text();
      case State::RCData:
      case State::Style:
        return rawText(false);
      case State::Script:
        return rawText(true);
      case State::Comment:
        comment();
        return {};
      case State::Declaration:
        declaration();
        return {};
      case State::TagName:
        tagName();
        return {};
      case State::Tag:
        tag();
        return {};
      case State::AttrName:
        attrName();
        return {};
      case State::AfterAttrName:
        afterAttrName();
        return {};
      case State::BeforeValue:
        beforeValue();
        return {};
      case State::AttrValue:
        return attrValue();
    }
    return {};
  }

  // The one place that writes output; text the cursor passes without it is dropped.
  void emit(size_t n) {
    out_.append(t_.substr(i_, n));
    i_ += n;
  }

  static Error ambiguous() {
    return Error("a '<' right before a template tag is ambiguous; write &lt; or finish the tag");
  }

  Error text() {
    size_t lt = t_.find('<', i_);
    if (lt == std::string_view::npos) {
      emit(t_.size() - i_);
      return {};
    }
    emit(lt - i_);
    std::string_view rest = t_.substr(i_);
    // What follows comes from a template tag, so whether this '<' opens a tag cannot be known
    // here.
    if (rest.size() == 1) return ambiguous();
    char next = rest[1];
    if (isAlpha(next)) {
      startTag(false);
      // Only the '<' is consumed; tagName collects the name from the next character on.
      emit(1);
    } else if (next == '/') {
      if (rest.size() == 2) return ambiguous();
      if (isAlpha(rest[2])) {
        startTag(true);
      } else {
        // Browsers read "</" without a letter after it as a comment that ends at the next '>',
        // which is how Declaration is scanned.
        c_.state = State::Declaration;
      }
      emit(2);
    } else if (next == '!') {
      if (rest.starts_with("<!--")) {
        // Covers text that ends in "<!" or "<!-" in its else branch: the next piece could still
        // complete a comment opener.
        openComment();
      } else if (std::string_view("<!--").starts_with(rest)) {
        return ambiguous();
      } else {
        c_.state = State::Declaration;
        emit(2);
      }
    } else if (next == '?') {
      c_.state = State::Declaration;
      emit(2);
    } else {
      // A '<' before anything else is plain text, as in "a < b".
      emit(1);
    }
    return {};
  }

  void startTag(bool end_tag) {
    c_.state = State::TagName;
    c_.end_tag = end_tag;
    c_.element = Element::None;
    c_.name.clear();
  }

  // Comments are left out of the page, "<!--" and "-->" included.
  void openComment() {
    i_ += 4;
    // HTML treats "<!-->" and "<!--->" as complete comments, so these must not wait for a later
    // "-->".
    std::string_view rest = t_.substr(i_);
    if (rest.starts_with(">")) {
      i_ += 1;
    } else if (rest.starts_with("->")) {
      i_ += 2;
    } else {
      c_.state = State::Comment;
    }
  }

  void comment() {
    size_t end = t_.find("-->", i_);
    size_t bang_end = t_.find("--!>", i_);
    // find returns npos, the largest size_t, when nothing is found, so this also holds when only
    // "--!>" is present. With neither present, the rest is dropped and the state stays Comment for
    // the next piece.
    if (bang_end < end) {
      i_ = bang_end + 4;
    } else if (end != std::string_view::npos) {
      i_ = end + 3;
    } else {
      i_ = t_.size();
      return;
    }
    c_.state = State::Text;
  }

  void declaration() {
    size_t gt = t_.find('>', i_);
    if (gt == std::string_view::npos) {
      emit(t_.size() - i_);
      return;
    }
    emit(gt + 1 - i_);
    c_.state = State::Text;
  }

  // Text of <script>, <style>, <textarea> and <title> runs to the matching end tag.
  Error rawText(bool script) {
    std::string_view name = elementName(c_.element);
    size_t end = findEndTag(name);
    if (script) {
      // The script is fed to the JavaScript tracker before it is emitted, so the Context knows
      // whether a following value lands in an expression, a string or a comment.
      if (Error err = feedJS(t_.substr(i_, end - i_))) return err;
    }
    emit(end - i_);
    // No end tag in this piece: the state is kept and the next piece continues the same element.
    if (end == t_.size()) return {};
    // Emits "</" and the name; the rest of the end tag goes through the Tag state. The end tag
    // closes the element even inside an open JavaScript string, so the script state is discarded.
    emit(2 + name.size());
    c_.state = State::Tag;
    c_.end_tag = true;
    c_.element = Element::None;
    resetAttr(c_);
    return {};
  }

  size_t findEndTag(std::string_view name) const {
    for (size_t at = t_.find("</", i_); at != std::string_view::npos; at = t_.find("</", at + 1)) {
      std::string_view rest = t_.substr(at + 2);
      if (!startsWithNoCase(rest, name)) continue;
      // The name must end here: "</scripty>" does not close a script. Text that stops right after
      // the name does count as the end tag.
      if (rest.size() == name.size() || isSpace(rest[name.size()]) || rest[name.size()] == '/' ||
          rest[name.size()] == '>') {
        return at;
      }
    }
    return t_.size();
  }

  void tagName() {
    char c = t_[i_];
    if (isSpace(c) || c == '/' || c == '>') {
      // The delimiter is not consumed but left for tag(). The element is remembered until
      // closeTag, which uses it to choose how the content is read.
      if (!c_.end_tag) c_.element = elementNamed(c_.name);
      c_.name.clear();
      c_.state = State::Tag;
      return;
    }
    c_.name += lower(c);
    emit(1);
  }

  void closeTag() {
    emit(1);
    // An end tag leads back to ordinary text, whatever its name.
    Element element = c_.end_tag ? Element::None : c_.element;
    resetAttr(c_);
    c_.name.clear();
    c_.end_tag = false;
    c_.element = element;
    switch (element) {
      case Element::Script:
        c_.state = State::Script;
        break;
      case Element::Style:
        c_.state = State::Style;
        break;
      case Element::Textarea:
      case Element::Title:
        c_.state = State::RCData;
        break;
      case Element::None:
        c_.state = State::Text;
        break;
    }
  }

  void tag() {
    char c = t_[i_];
    if (c == '>') return closeTag();
    // A '/' is passed over without effect, so "<script/>" still opens a script, as it does in
    // HTML.
    if (!isSpace(c) && c != '/') {
      c_.state = State::AttrName;
      c_.name.clear();
      c_.name += lower(c);
    }
    emit(1);
  }

  void attrName() {
    char c = t_[i_];
    if (c == '>') return closeTag();
    if (isSpace(c) || c == '=' || c == '/') {
      // The kind is fixed when the name is complete, since the value that follows may come from a
      // template tag.
      c_.attr = attrKindOf(c_.name);
      c_.name.clear();
      c_.state = c == '=' ? State::BeforeValue : (c == '/' ? State::Tag : State::AfterAttrName);
      // A '/' ends the attribute without a value, so its kind must not carry over to the next one.
      if (c == '/') c_.attr = AttrKind::Plain;
    } else {
      c_.name += lower(c);
    }
    emit(1);
  }

  void afterAttrName() {
    char c = t_[i_];
    if (c == '>') return closeTag();
    if (c == '=') {
      c_.state = State::BeforeValue;
    } else if (c == '/') {
      c_.state = State::Tag;
      c_.attr = AttrKind::Plain;
    } else if (!isSpace(c)) {
      c_.state = State::AttrName;
      c_.name.clear();
      c_.name += lower(c);
    }
    emit(1);
  }

  void beforeValue() {
    char c = t_[i_];
    if (c == '>') return closeTag();
    if (isSpace(c)) return emit(1);
    if (c == '"' || c == '\'') {
      startValue(c_, c == '"' ? Delim::Double : Delim::Single);
      return emit(1);
    }
    // Nothing is consumed, because this character is already part of the unquoted value.
    startValue(c_, Delim::Unquoted);
  }

 public:
  // Enters a value with fresh URL and JavaScript state, keeping the attribute kind that resetAttr
  // would clear. insertValue calls it too, when the value itself comes from a template tag.
  static void startValue(Context& c, Delim delim) {
    AttrKind attr = c.attr;
    resetAttr(c);
    c.attr = attr;
    c.state = State::AttrValue;
    c.delim = delim;
  }

 private:
  Error attrValue() {
    size_t end;
    if (c_.delim == Delim::Unquoted) {
      end = t_.find_first_of(" \t\n\r\f>", i_);
    } else {
      end = t_.find(c_.delim == Delim::Double ? '"' : '\'', i_);
    }
    if (end == std::string_view::npos) end = t_.size();
    // Browsers decode references before they run a handler or read a URL, so &quot; in an onclick
    // opens a string. The decoded copy is used for tracking; the text is emitted as it was
    // written.
    std::string decoded = decodeEntities(t_.substr(i_, end - i_));
    if (c_.attr == AttrKind::JS) {
      if (Error err = feedJS(decoded)) return err;
    } else if (c_.attr == AttrKind::URL) {
      if (Error err = feedURL(decoded)) return err;
    }
    emit(end - i_);
    // The value has not ended, so its state is kept for the template tag or text that follows.
    if (end == t_.size()) return {};
    // A closing quote belongs to the value. The blank or '>' that ends an unquoted value is left
    // for tag(), which needs to see the '>'.
    if (c_.delim != Delim::Unquoted) emit(1);
    resetAttr(c_);
    c_.state = State::Tag;
    return {};
  }

  // Tracks whether the scheme of the URL can still change. In "/p?q=" the first '/' cannot be part
  // of a scheme, so the state becomes Rest; after "http" it is Scheme until the colon arrives.
  Error feedURL(std::string_view s) {
    for (char c : s) {
      bool ignorable = c == '\t' || c == '\n' || c == '\r';
      switch (c_.url) {
        case URLPart::Start:
          if (static_cast<unsigned char>(c) > 0x20) {
            c_.url = isSchemeChar(c) ? URLPart::Scheme : URLPart::Rest;
          }
          break;
        case URLPart::Scheme:
          if (!ignorable && !isSchemeChar(c)) c_.url = URLPart::Rest;
          break;
        case URLPart::AfterValue:
          // In "{{ x }}:y" the value would become the scheme, which its own check could not have
          // seen.
          if (c == ':') return Error("a value cannot begin the scheme of a URL");
          if (!ignorable && !isSchemeChar(c)) c_.url = URLPart::Rest;
          break;
        case URLPart::Rest:
          return {};
      }
    }
    return {};
  }

  Error feedJS(std::string_view s) {
    for (size_t k = 0; k < s.size(); ++k) {
      if (Error err = jsChar(s, k)) return err;
    }
    return {};
  }

  // Reads s[k] of JavaScript; may consume s[k + 1] too.
  Error jsChar(std::string_view s, size_t& k) {
    char c = s[k];
    switch (c_.js) {
      case JSState::Expr:
        return jsExprChar(s, k);
      case JSState::DqString:
      case JSState::SqString:
        jsStringChar(c, c_.js == JSState::DqString ? '"' : '\'');
        return {};
      case JSState::Template:
        if (c_.js_escape) {
          c_.js_escape = false;
        } else if (c == '\\') {
          c_.js_escape = true;
        } else if (c == '`') {
          c_.js = JSState::Expr;
          // A finished literal is an operand, so a '/' after it divides.
          c_.slash = Slash::Div;
        } else if (c == '$' && k + 1 < s.size() && s[k + 1] == '{') {
          ++k;
          c_.js = JSState::Expr;
          // Counts the brace of "${" itself. In "${ {a:1} }" the count goes 1, 2, 1, 0, and at 0
          // the template literal resumes.
          c_.js_braces = 1;
          c_.slash = Slash::Regexp;
        }
        return {};
      case JSState::LineComment:
        // The slash field is left as it was before the comment, so a comment does not change how a
        // later '/' is read.
        if (c == '\n') c_.js = JSState::Expr;
        return {};
      case JSState::BlockComment:
        if (c_.js_escape && c == '/') c_.js = JSState::Expr;
        c_.js_escape = c == '*';
        return {};
      case JSState::Regexp:
        jsRegexpChar(c);
        return {};
    }
    return {};
  }

  void jsStringChar(char c, char quote) {
    if (c_.js_escape) {
      c_.js_escape = false;
    } else if (c == '\\') {
      c_.js_escape = true;
    } else if (c == quote) {
      c_.js = JSState::Expr;
      c_.slash = Slash::Div;
    } else if (c == '\n') {
      c_.js = JSState::Expr;
      c_.slash = Slash::Regexp;
    }
  }

  void jsRegexpChar(char c) {
    if (c_.js_escape) {
      c_.js_escape = false;
    } else if (c == '\\') {
      c_.js_escape = true;
    } else if (c == '[') {
      c_.js_class = true;
    } else if (c == ']') {
      c_.js_class = false;
    } else if (c == '/' && !c_.js_class) {
      // Inside a character class a '/' is literal: in /[/]/ only the last one ends the expression.
      c_.js = JSState::Expr;
      c_.slash = Slash::Div;
    }
  }

  Error jsExprChar(std::string_view s, size_t& k) {
    char c = s[k];
    // Blanks leave the slash field alone, so "a / b" is still read as a division.
    if (isSpace(c)) return {};
    switch (c) {
      case '"':
        c_.js = JSState::DqString;
        return {};
      case '\'':
        c_.js = JSState::SqString;
        return {};
      case '`':
        if (c_.js_braces > 0) return Error("nested JavaScript template literals are not supported");
        c_.js = JSState::Template;
        return {};
      case '/':
        return jsSlash(s, k);
      case '{':
        // Braces are counted only inside "${", where the matching '}' has to be found; elsewhere
        // the count stays 0.
        if (c_.js_braces > 0 && ++c_.js_braces == 255) return Error("JavaScript nested too deeply");
        c_.slash = Slash::Regexp;
        return {};
      case '}':
        c_.slash = Slash::Regexp;
        if (c_.js_braces > 0 && --c_.js_braces == 0) c_.js = JSState::Template;
        return {};
      case ')':
      case ']':
        c_.slash = Slash::Div;
        return {};
      default:
        // An identifier or number is an operand, so a '/' after it divides. After an operator or
        // other punctuation a new operand is expected, and '/' opens a regular expression.
        c_.slash = isIdentChar(c) ? Slash::Div : Slash::Regexp;
        return {};
    }
  }

  Error jsSlash(std::string_view s, size_t& k) {
    char next = k + 1 < s.size() ? s[k + 1] : '\0';
    if (next == '/' || next == '*') {
      ++k;
      c_.js = next == '/' ? JSState::LineComment : JSState::BlockComment;
      c_.js_escape = false;
      return {};
    }
    Slash slash = c_.slash;
    // The last letter of "return" has set Slash::Div, so the whole word is looked up before the
    // '/' is taken for a division.
    if (slash == Slash::Div && isRegexpKeyword(wordBefore(s, k))) slash = Slash::Regexp;
    // Unknown comes from join, when two paths disagree on what a '/' would mean. It is an error
    // only if a '/' really follows.
    if (slash == Slash::Unknown) {
      return Error("a '/' after a template tag is ambiguous (division or regular expression)");
    }
    if (slash == Slash::Regexp) {
      c_.js = JSState::Regexp;
      c_.js_escape = false;
      c_.js_class = false;
    } else {
      // The right-hand operand comes next, so another '/' would start a regular expression.
      c_.slash = Slash::Regexp;
    }
    return {};
  }

  // Finds the identifier that ends before position k, skipping blanks. It sees only the current
  // piece of text and returns an empty view when there is none.
  static std::string_view wordBefore(std::string_view s, size_t k) {
    size_t end = k;
    while (end > 0 && isSpace(s[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && isIdentChar(s[begin - 1])) --begin;
    return s.substr(begin, end - begin);
  }

  Context& c_;
  std::string_view t_;
  std::string& out_;
  size_t i_ = 0;
};

Result<Sink> jsSink(Context& c, Encoding encoding) {
  switch (c.js) {
    case JSState::Expr:
      // The inserted value is an operand, so a '/' in the text after it is a division.
      c.slash = Slash::Div;
      return Sink{Content::JSValue, encoding};
    case JSState::DqString:
    case JSState::SqString:
      return Sink{Content::JSString, encoding};
    case JSState::Template:
      return Sink{Content::JSTemplateString, encoding};
    case JSState::LineComment:
    case JSState::BlockComment:
      // A value in a comment is not written at all, since its text could end the comment.
      return Sink{Content::Drop, Encoding::None};
    case JSState::Regexp:
      return Error("cannot insert a value into a JavaScript regular expression");
  }
  return Sink{};
}

Result<Sink> attrValueSink(Context& c) {
  Encoding encoding = c.delim == Delim::Unquoted ? Encoding::UnquotedAttr : Encoding::QuotedAttr;
  switch (c.attr) {
    case AttrKind::Plain:
      return Sink{Content::AttrText, encoding};
    case AttrKind::HTML:
      return Sink{Content::SrcDoc, encoding};
    case AttrKind::CSS:
      return Sink{Content::CSS, encoding};
    case AttrKind::URL:
      // Once the scheme is settled, the value can only extend the rest of the URL. Before that it
      // may supply the scheme, so it gets URLStart, and AfterValue makes feedURL refuse a colon
      // directly after it.
      if (c.url == URLPart::Rest) return Sink{Content::URLRest, encoding};
      c.url = URLPart::AfterValue;
      return Sink{Content::URLStart, encoding};
    case AttrKind::JS:
      return jsSink(c, encoding);
  }
  return Sink{};
}

// Brings positions between attributes to one form for join. In "<input{% if a %} checked{% endif
// %}>" one path ends inside the name "checked" and the other in Tag; both become AfterAttrName
// with a Plain kind. A path ending in "onclick" keeps the kind JS and still differs.
Context normalized(Context c) {
  if (c.state == State::AttrName) {
    c.attr = attrKindOf(c.name);
    c.name.clear();
    c.state = State::AfterAttrName;
  } else if (c.state == State::Tag) {
    c.state = State::AfterAttrName;
  }
  return c;
}

}  // namespace

std::string Context::key() const {
  // Contexts with equal keys share one analysis, so a new field that affects scanning has to be
  // added here. The name is free text and therefore comes last, after the numbers.
  return fmt::format("{}.{}.{}.{}.{}.{}.{}.{}.{}.{}.{}.{}", static_cast<int>(state),
                     static_cast<int>(element), end_tag, static_cast<int>(attr),
                     static_cast<int>(delim), static_cast<int>(js), static_cast<int>(slash),
                     js_escape, js_class, js_braces, static_cast<int>(url), name);
}

Error scanText(Context& ctx, std::string_view text, std::string& emitted, size_t& error_offset) {
  Scanner scanner(ctx, text, emitted);
  Error err = scanner.run();
  error_offset = scanner.offset();
  // A template tag ends a tag name: "<input{% if a %} checked{% endif %}>".
  if (!err && ctx.state == State::TagName) {
    // The element must be set before the name is cleared, or a script's content would be read as
    // ordinary markup.
    if (!ctx.end_tag) ctx.element = elementNamed(ctx.name);
    ctx.name.clear();
    ctx.state = State::Tag;
  }
  return err;
}

// Picks the sink and advances ctx past the value, so it must be called once per output, between
// the texts around it.
Result<Sink> insertValue(Context& ctx) {
  switch (ctx.state) {
    case State::Text:
    case State::RCData:
      return Sink{Content::HTMLText, Encoding::None};
    case State::Comment:
      return Sink{Content::Drop, Encoding::None};
    case State::Style:
      return Sink{Content::CSS, Encoding::None};
    case State::Script:
      return jsSink(ctx, Encoding::None);
    case State::BeforeValue:
      // In "href={{ x }}" the value itself begins an unquoted attribute value, and text right
      // after it continues that value.
      Scanner::startValue(ctx, Delim::Unquoted);
      return attrValueSink(ctx);
    case State::AttrValue:
      return attrValueSink(ctx);
    case State::TagName:
      return Error("cannot insert a value into a tag name");
    case State::Tag:
    case State::AttrName:
    case State::AfterAttrName:
      return Error("cannot insert a value where an attribute name belongs");
    case State::Declaration:
      return Error("cannot insert a value into a <! or <? declaration");
  }
  return Error("bad context");
}

Result<Context> join(const Context& a, const Context& b) {
  if (a == b) return a;
  Context na = normalized(a), nb = normalized(b);
  if (na == nb) return na;
  // Paths that differ only in the meaning of a '/' can be merged; jsSlash reports the doubt if it
  // ever matters.
  Context same_but_slash = nb;
  same_but_slash.slash = na.slash;
  if (na == same_but_slash) {
    na.slash = Slash::Unknown;
    return na;
  }
  Context same_but_url = nb;
  same_but_url.url = na.url;
  if (na == same_but_url) {
    // If one path ends in Start and the other in Rest, the result is Scheme, so the next value
    // gets the URLStart sink. Paths that differ in both slash and url are not merged.
    na.url = URLPart::Scheme;
    return na;
  }
  return Error("the branches end in different HTML contexts");
}

}  // namespace nb::tmpl::detail
