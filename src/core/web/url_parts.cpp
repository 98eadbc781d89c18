/*
 * Wraps a libcurl URL handle and converts query strings and path segments to and from
 * percent-encoded form. ParsedUrl::parse fills the handle, the getters read it through part(), and
 * setQuery changes it in place, so a later toString shows the new query. Copies of a ParsedUrl
 * share one handle, and a setQuery on one is seen through the others. parseQuery and encodeQuery
 * work on plain strings and need no ParsedUrl.
 */
#include "core/web/url_parts.h"

#include <curl/curl.h>

namespace nb::detail {

// Owns the CURLU; copying is deleted because a second destructor would free the same handle again.
struct ParsedUrl::Handle {
  explicit Handle(CURLU* u) : url(u) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { curl_url_cleanup(url); }
  CURLU* url;
};

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendPercentByte(std::string& out, unsigned char c) {
  out += '%';
  // The unsigned byte keeps both indexes within 0 to 15: 0x2F gives "%2F".
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside s: "%4" has size 2, so 0 + 2 >= 2 rejects it.
      if (i + 2 >= s.size()) return std::nullopt;
      const int high = hexValue(s[i + 1]);
      const int low = hexValue(s[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// libcurl reads "http:///x" as host "x"; an absolute URL here needs a non-empty authority.
bool hasAuthority(std::string_view url) {
  const size_t marker = url.find("://");
  if (marker == std::string_view::npos) return false;
  const std::string_view rest = url.substr(marker + 3);
  return !rest.empty() && rest.find_first_of("/?#") != 0;
}

}  // namespace

std::optional<ParsedUrl> ParsedUrl::parse(std::string_view url) {
  if (!hasAuthority(url)) return std::nullopt;
  CURLU* raw = curl_url();
  if (raw == nullptr) return std::nullopt;
  // Owned from here on, so the failing return below frees it too.
  auto handle = std::make_shared<Handle>(raw);
  // The view need not end in a null byte, which libcurl's C string requires.
  const std::string text(url);
  // Accepts schemes libcurl cannot transfer and keeps dot segments such as "/a/../b" as written.
  if (curl_url_set(raw, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  return ParsedUrl(std::move(handle));
}

std::string ParsedUrl::part(int which) const {
  char* value = nullptr;
  // An absent part is reported as an error code, so absent and unreadable parts both become "".
  // With flags 0 nothing is percent-decoded and no default port is filled in.
  if (curl_url_get(handle_->url, static_cast<CURLUPart>(which), &value, 0) != CURLUE_OK ||
      value == nullptr) {
    return "";
  }
  std::string out(value);
  // libcurl allocated the string, so it is copied first and then released with curl_free.
  curl_free(value);
  return out;
}

std::string ParsedUrl::scheme() const { return part(CURLUPART_SCHEME); }

std::string ParsedUrl::host() const {
  std::string host = part(CURLUPART_HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

std::string ParsedUrl::query() const { return part(CURLUPART_QUERY); }

std::string ParsedUrl::port() const { return part(CURLUPART_PORT); }

std::string ParsedUrl::path() const { return part(CURLUPART_PATH); }

void ParsedUrl::setQuery(const std::string& raw_query) {
  // A null pointer removes the query part altogether.
  curl_url_set(handle_->url, CURLUPART_QUERY, raw_query.empty() ? nullptr : raw_query.c_str(), 0);
}

std::string ParsedUrl::toString() const { return part(CURLUPART_URL); }

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercentByte(out, c);
    }
  }
  return out;
}

std::string pathSegmentEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // "/" is not kept, so "a/b" becomes "a%2Fb" and stays one segment. A blank becomes "%20",
    // since "+" stands for itself in a path.
    const bool kept =
        isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      appendPercentByte(out, c);
    }
  }
  return out;
}

QueryValues parseQuery(std::string_view raw) {
  QueryValues values;
  size_t start = 0;
  // The last piece sets start to raw.size() + 1, which ends the loop; an empty query runs it once
  // and skips the empty piece.
  while (start <= raw.size()) {
    size_t amp = raw.find('&', start);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view piece = raw.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    const size_t eq = piece.find('=');
    // Splitting comes before unescaping, so "%26" and "%3D" remain data. Only the first "="
    // separates: "a=b=c" gives "b=c", and "a" alone gives an empty value.
    auto name = queryUnescape(piece.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
    if (!name || !value) continue;
    values[*name].push_back(*value);
  }
  return values;
}

std::string encodeQuery(const QueryValues& values) {
  std::string out;
  // Repeated names keep the order of their values: parsed "b=2&a=1&b=3" is written back as
  // "a=1&b=2&b=3".
  for (const auto& [name, list] : values) {
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += queryEscape(name);
      out += '=';
      out += queryEscape(value);
    }
  }
  return out;
}

}  // namespace nb::detail
