#pragma once
// The escapers that contextual auto-escaping chooses from.
#include <string>
#include <string_view>

namespace nb::tmpl::detail {

inline constexpr std::string_view kUnsafeURL = "about:invalid#nb-unsafe";
inline constexpr std::string_view kUnsafeCSS = "ZnbunsafeZ";

// & < > " ' as &amp; &lt; &gt; &#34; &#39;: for text and quoted attribute values.
void appendHTMLEscaped(std::string& out, std::string_view text);

// Also white space, = and ` as numeric references, so the value cannot end an unquoted
// attribute value.
void appendUnquotedAttrEscaped(std::string& out, std::string_view text);

// Whether a URL has no scheme, or one of http, https, mailto and tel, read the way browsers
// read it (leading blanks and controls skipped, tabs and line breaks ignored).
bool isSafeURL(std::string_view url);

// Whether text is a plain CSS value: only [A-Za-z0-9 #%.,()_-+/!:], and no expression(, url(,
// javascript: or /*.
bool isSafeCSS(std::string_view css);

// The inside of a JSON string, with ' ` < > & U+2028 U+2029 (and $ in template literals) also
// escaped, so it stays inside any JavaScript string literal in a page.
void appendJSStringEscaped(std::string& out, std::string_view text, bool template_literal);

// Decodes numeric character references and the named ones that matter to URL and JavaScript
// syntax; other text stays as written.
std::string decodeEntities(std::string_view text);

}  // namespace nb::tmpl::detail
