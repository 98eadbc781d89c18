/*
 * Parses a header value by eating it from the front: the helpers take the remaining text by
 * reference and drop what they have read. The type comes first, then a loop takes one `;
 * name=value` a pass until the text ends. Any other character in between makes the whole value
 * malformed.
 */
#include "platform/http/media_type.h"

#include <algorithm>
#include <cctype>

#include "platform/http/cookies.h"

namespace nb::http {
namespace {

std::string lowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void skipSpaces(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// The result is a view into the caller's text, empty when the first character is no token
// character; the callers treat that as malformed.
std::string_view takeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isToken(s.substr(n, 1))) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A quoted-string with backslash escapes; `s` starts at the opening quote.
std::optional<std::string> takeQuoted(std::string_view& s) {
  std::string value;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return value;
    }
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // value: "a\"b" gives a"b.
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    value += c;
  }
  return std::nullopt;
}

// A quoted value may be empty (a="") but a bare one may not (a=).
std::optional<std::string> takeParamValue(std::string_view& s) {
  if (!s.empty() && s.front() == '"') return takeQuoted(s);
  std::string_view token = takeToken(s);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

// The type itself: a token, or two tokens around '/'.
std::optional<std::string> takeType(std::string_view& s) {
  std::string type(takeToken(s));
  if (type.empty()) return std::nullopt;
  // The '/' is optional so that "form-data" of a Content-Disposition passes, but "text/" without a
  // subtype does not.
  if (!s.empty() && s.front() == '/') {
    s.remove_prefix(1);
    std::string_view subtype = takeToken(s);
    if (subtype.empty()) return std::nullopt;
    type += '/';
    type += subtype;
  }
  return lowerCase(type);
}

}  // namespace

std::optional<MediaType> parseMediaType(std::string_view text) {
  MediaType media;
  skipSpaces(text);
  auto type = takeType(text);
  if (!type) return std::nullopt;
  media.type = std::move(*type);
  while (true) {
    skipSpaces(text);
    if (text.empty()) return media;
    if (text.front() != ';') return std::nullopt;
    text.remove_prefix(1);
    skipSpaces(text);
    if (text.empty()) return media;  // a trailing ';' is common and harmless
    std::string name = lowerCase(takeToken(text));
    skipSpaces(text);
    if (name.empty() || text.empty() || text.front() != '=') return std::nullopt;
    text.remove_prefix(1);
    skipSpaces(text);
    auto value = takeParamValue(text);
    if (!value) return std::nullopt;
    // emplace() leaves an existing entry alone, so `a=1; A=2` keeps 1.
    media.params.emplace(std::move(name), std::move(*value));
  }
}

}  // namespace nb::http
