/*
 * Turns values into text that keeps its meaning inside HTML, attribute values and JavaScript
 * strings, and tests whether a URL or CSS value may be used. The append functions add to the
 * caller's string and keep no state; the two tests return a verdict and change nothing.
 * decodeEntities goes the other way, turning character references back into characters through
 * decodeReference and appendUTF8.
 */
#include "platform/tmpl/escape.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdint>

namespace nb::tmpl::detail {
namespace {

void appendUTF8(std::string& out, uint32_t cp) {
  // Zero, surrogates and numbers past U+10FFFF become U+FFFD, so the output is valid UTF-8 for any
  // input. U+20AC is written as E2 82 AC.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the reference at text[0] == '&'; returns the bytes consumed, or 0 when it is none.
size_t decodeReference(std::string_view text, std::string& out) {
  struct Named {
    std::string_view name;
    std::string_view value;
  };
  // The names include their semicolon, so a named reference without one is left as written; a
  // numeric reference is accepted without it.
  static constexpr Named kNamed[] = {
      {"amp;", "&"},         {"lt;", "<"},    {"gt;", ">"},       {"quot;", "\""},
      {"apos;", "'"},        {"Tab;", "\t"},  {"NewLine;", "\n"}, {"colon;", ":"},
      {"sol;", "/"},         {"quest;", "?"}, {"num;", "#"},      {"lpar;", "("},
      {"rpar;", ")"},        {"bsol;", "\\"}, {"grave;", "`"},    {"lbrace;", "{"},
      {"rbrace;", "}"},      {"lsqb;", "["},  {"rsqb;", "]"},     {"ast;", "*"},
      {"semi;", ";"},        {"comma;", ","}, {"period;", "."},   {"equals;", "="},
      {"nbsp;", "\xC2\xA0"},
  };
  if (text.size() > 2 && text[1] == '#') {
    bool hex = text[2] == 'x' || text[2] == 'X';
    size_t i = hex ? 3 : 2;
    uint32_t cp = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
      if (!hex && !std::isdigit(static_cast<unsigned char>(text[i]))) break;
      int d = std::isdigit(static_cast<unsigned char>(text[i]))
                  ? text[i] - '0'
                  : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10;
      // Once past U+10FFFF the number stops growing, which keeps it from wrapping round to a valid
      // character. The remaining digits are still consumed, and appendUTF8 writes U+FFFD.
      if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + d;
    }
    if (digits == 0) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    appendUTF8(out, cp);
    return i;
  }
  for (const Named& named : kNamed) {
    if (text.substr(1, named.name.size()) == named.name) {
      out += named.value;
      return 1 + named.name.size();
    }
  }
  return 0;
}

}  // namespace

void appendHTMLEscaped(std::string& out, std::string_view text) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    for (unsigned char c : std::string_view("&<>\"'")) special[c] = true;
    return special;
  }();
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Ordinary characters are copied in whole runs; the switch then handles the one special
    // character that ended the run.
    const char* run = p;
    while (p < end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, p);
    if (p == end) break;
    switch (*p++) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += "&#39;";
        break;
    }
  }
}

void appendUnquotedAttrEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
      case '<':
      case '>':
      case '"':
      case '\'':
      case '=':
      case '`':
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\f':
      case '\0':
        // The cases listed are ASCII, so the number is not negative; a space becomes "&#32;".
        fmt::format_to(std::back_inserter(out), "&#{};", static_cast<int>(c));
        break;
      default:
        out += c;
    }
  }
}

bool isSafeURL(std::string_view url) {
  size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  std::string scheme;
  for (; i < url.size(); ++i) {
    char c = url[i];
    // Browsers drop these characters inside a URL, so "java\tscript:" has to be read as
    // "javascript:".
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // One of these before any colon means the URL has no scheme: in "a/b:c" the colon belongs to
    // the path.
    if (c == '/' || c == '?' || c == '#') return true;
    if (c == ':') {
      return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
    }
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return true;
}

bool isSafeCSS(std::string_view css) {
  static constexpr std::string_view kAllowedPunct = " #%.,()_-+/!:";
  std::string squeezed;
  for (char c : css) {
    auto u = static_cast<unsigned char>(c);
    // Quotes, semicolons, braces and backslashes are not in the list, so a value cannot end its
    // declaration or hide a word behind a CSS escape.
    if (!std::isalnum(u) && kAllowedPunct.find(c) == std::string_view::npos) return false;
    // Blanks are dropped and letters lowered before the search, so that "URL (" is found as
    // "url(".
    if (c != ' ') squeezed += static_cast<char>(std::tolower(u));
  }
  for (std::string_view bad : {"expression(", "url(", "javascript:", "/*"}) {
    if (squeezed.find(bad) != std::string::npos) return false;
  }
  return true;
}

void appendJSStringEscaped(std::string& out, std::string_view text, bool template_literal) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; masking the lowest bit matches both.
    // Older JavaScript treats them as line ends inside a string.
    bool line_separator = c == 0xE2 && i + 2 < text.size() &&
                          static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                          (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
    if (line_separator) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c < 0x20 || c == 0x7F || c == '\'' || c == '`' || c == '<' || c == '>' || c == '&' ||
               (template_literal && c == '$')) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string decodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Decoded output is not read again, so "&amp;lt;" becomes "&lt;" and not "<".
    size_t used = text[i] == '&' ? decodeReference(text.substr(i), out) : 0;
    if (used == 0) {
      out += text[i];
      used = 1;
    }
    i += used;
  }
  return out;
}

}  // namespace nb::tmpl::detail
