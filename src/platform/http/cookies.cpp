/*
 * Turns Cookie request headers into name/value pairs, and a Cookie struct into the text of a
 * Set-Cookie header. Both directions share the token table and the rule for value characters but
 * treat bad input differently. Reading skips the whole pair, while writing drops single bytes from
 * the value and path and leaves out attributes that do not qualify.
 */
#include "platform/http/cookies.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/http/response.h"

namespace nb::http {
namespace {

// Letters, digits and the symbols a token may hold, looked up in a table: every header name of
// every answer is checked.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  // 'a' - 'A' is 32, so one pass sets both cases: 'A' (65) also sets 'a' (97).
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = table[c + ('a' - 'A')] = true;
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) table[c] = true;
  return table;
}();

bool isTokenChar(unsigned char c) { return kTokenChars[c]; }

bool isCookieValueChar(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> parseCookieValue(std::string_view raw) {
  // Quotes come off only as a pair. A lone quote stays and is then refused as a value character,
  // while two quotes give a valid empty value.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  if (!std::all_of(raw.begin(), raw.end(), [](char c) { return isCookieValueChar(c); })) {
    return std::nullopt;
  }
  return std::string(raw);
}

// Keeps only the bytes a cookie value may hold; quotes a value with a space or comma.
std::string sanitizeCookieValue(std::string_view value) {
  std::string clean;
  for (char c : value) {
    if (isCookieValueChar(c)) clean += c;
  }
  // Nothing inside needs escaping, since quotes and backslashes were dropped above: a;b c becomes
  // "ab c".
  if (clean.find_first_of(" ,") != std::string::npos) return "\"" + clean + "\"";
  return clean;
}

// Attribute values (Path) must not end the attribute or break the header line.
std::string sanitizeAttribute(std::string_view value) {
  std::string clean;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != ';') clean += c;
  }
  return clean;
}

bool isValidCookieDomain(std::string_view domain) {
  // The dot is skipped for the check only; formatSetCookie writes the domain as given.
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (domain.empty() || domain.size() > 253) return false;
  return std::all_of(domain.begin(), domain.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

}  // namespace

bool isToken(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> cookies;
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view piece = trimSpaces(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    // Splitting at the first '=' keeps later ones in the value: "a=1; b; c=x=y" gives a with 1 and
    // c with x=y.
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trimSpaces(piece.substr(0, eq));
    if (!isToken(name)) continue;
    auto value = parseCookieValue(trimSpaces(piece.substr(eq + 1)));
    if (!value) continue;
    cookies.emplace_back(std::string(name), std::move(*value));
  }
  return cookies;
}

std::optional<std::string> findCookie(const Headers& headers, std::string_view name) {
  for (const auto& header : headers.getAll("Cookie")) {
    for (auto& [cookie_name, value] : parseCookieHeader(header)) {
      // The parsed list lives only for this loop, so its string can be moved out. A cookie with an
      // empty value returns "", not nullopt.
      if (cookie_name == name) return std::move(value);
    }
  }
  return std::nullopt;
}

std::string formatSetCookie(const Cookie& c) {
  if (!isToken(c.name)) return "";
  std::string out = c.name + "=" + sanitizeCookieValue(c.value);
  std::string path = sanitizeAttribute(c.path);
  if (!path.empty()) out += "; Path=" + path;
  if (isValidCookieDomain(c.domain)) out += "; Domain=" + c.domain;
  // A negative age is written as 0, which tells the browser to expire the cookie at once.
  if (c.max_age) out += fmt::format("; Max-Age={}", std::max<int64_t>(*c.max_age, 0));
  if (c.http_only) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  // The match is case-sensitive: "lax" writes no SameSite.
  if (c.same_site == "Lax" || c.same_site == "Strict" || c.same_site == "None") {
    out += "; SameSite=" + c.same_site;
  }
  return out;
}

}  // namespace nb::http
