// Object URLs: splitting them, escaping keys into paths, moving presigned links onto the public
// host and finding the object key that a URL names.
#include <cctype>

#include "platform/s3/r2_client.h"
#include "platform/s3/trim.h"

namespace nb::s3 {
namespace {

using detail::trim;
using detail::withoutTrailingSlashes;

// Strips every slash at both ends but keeps inner ones: "/a//b/" gives "a//b", and a text of
// slashes alone gives "".
std::string trimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Compares host names. The casts to unsigned char are needed because std::tolower is undefined for
// negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path ("+" stays); nullopt for a broken escape.
std::optional<std::string> pathUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the percent sign: in "a%2F" the index 1 + 2 is below the size 4,
    // while in "a%2" it equals the size 3 and the escape is broken.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, a slash.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool isSchemeChar(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalpha(u)) return true;
  return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

}  // namespace

// Cuts the text from the outside in: fragment, query, scheme, authority, and what remains is the
// path. The order matters: a "?" inside the fragment must not start a query, and a colon inside
// the query must not end a scheme. Gives nullopt for a malformed scheme, white space in the host
// or a broken escape in the path.
std::optional<URLParts> splitURL(std::string_view url) {
  URLParts parts;
  const size_t hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  const size_t question = url.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  const size_t colon = url.find(':');
  const size_t slash = url.find('/');
  // A colon counts as the end of a scheme only before the first slash, so "a/b:c" is a plain path.
  // A host with a port needs a scheme in front: "host:8443/x" is read as scheme "host" with an
  // empty host.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    for (size_t i = 0; i < colon; ++i) {
      if (!isSchemeChar(url[i], i == 0)) return std::nullopt;
    }
    if (colon == 0) return std::nullopt;
    parts.scheme = std::string(url.substr(0, colon));
    for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    url = url.substr(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    url = url.substr(2);
    const size_t end = url.find('/');
    std::string_view authority = url.substr(0, end);
    // User information before the last "@" is dropped; a port stays part of the host.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    for (char c : authority) {
      if (std::isspace(static_cast<unsigned char>(c))) return std::nullopt;
    }
    parts.host = std::string(authority);
    url = end == std::string_view::npos ? std::string_view() : url.substr(end);
  }
  parts.path = std::string(url);
  // Decoded only to check the escapes; parts.path stays escaped, and callers decode it themselves.
  if (!pathUnescape(parts.path)) return std::nullopt;
  return parts;
}

// Takes a raw key, not an escaped one: "a b" becomes "a%20b", and an existing "%" becomes "%25".
// Slashes inside the key stay as path separators, those at its ends are dropped.
std::string encodeObjectKeyPath(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string trimmed = trimSlashes(key);
  std::string out;
  out.reserve(trimmed.size());
  for (char ch : trimmed) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::string_view("-_.~$&+:=@/").find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// Rebuilds the link from the public scheme, host and path prefix plus the escaped key, and carries
// over the signed query unchanged. The signed URL's own path, with its bucket, is not used: prefix
// "files" and key "a b.txt" give the path "files/a%20b.txt". Without a usable public URL or a
// signed query the input comes back as it was.
std::string mapPresignedGetToPublicHost(std::string_view presigned_url,
                                        std::string_view public_url, std::string_view key) {
  const std::string pub = withoutTrailingSlashes(trim(public_url));
  if (pub.empty() || trim(presigned_url).empty()) return std::string(presigned_url);
  auto signed_parts = splitURL(presigned_url);
  auto pub_parts = splitURL(pub);
  if (!signed_parts || signed_parts->query.empty() || !pub_parts || pub_parts->host.empty()) {
    return std::string(presigned_url);
  }
  const std::string scheme = pub_parts->scheme.empty() ? "https" : pub_parts->scheme;
  const std::string prefix = trimSlashes(pub_parts->path);
  std::string path = encodeObjectKeyPath(key);
  if (!prefix.empty()) path = prefix + "/" + path;
  return scheme + "://" + pub_parts->host + "/" + path + "?" + signed_parts->query;
}

// Tries the public host first, then the storage endpoint, and returns the unescaped key. An empty
// result means that the URL names no object under either.
std::string ObjectKeyFromURL(std::string_view url, const ObjectURLHosts& hosts) {
  std::string t = trim(url);
  if (t.empty()) return "";
  const size_t question = t.find('?');
  if (question != std::string::npos) t.resize(question);
  auto parts = splitURL(t);
  if (!parts || parts->host.empty()) return "";
  std::string p = parts->path;
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  p = pathUnescape(p).value_or(p);

  const std::string pub = withoutTrailingSlashes(trim(hosts.public_url));
  if (!pub.empty()) {
    auto pub_parts = splitURL(pub);
    if (pub_parts && !pub_parts->host.empty() &&
        equalsIgnoringCase(pub_parts->host, parts->host)) {
      const std::string escaped_prefix = trimSlashes(pub_parts->path);
      const std::string prefix = pathUnescape(escaped_prefix).value_or(escaped_prefix);
      if (!prefix.empty() && p == prefix) return "";  // the prefix itself names no object
      // The slash is part of the match: with prefix "files", "files/a.txt" gives "a.txt", while
      // "files2/a.txt" is kept whole.
      if (!prefix.empty() && p.rfind(prefix + "/", 0) == 0) p.erase(0, prefix.size() + 1);
      if (!p.empty() && p.front() == '/') p.erase(0, 1);
      return p;
    }
  }

  const std::string bucket = trim(hosts.bucket);
  const std::string endpoint = withoutTrailingSlashes(trim(hosts.endpoint));
  // Endpoint URLs carry the bucket as first path segment: with bucket "photos", "photos/a.jpg"
  // gives "a.jpg", and another bucket's path falls through to "".
  if (!bucket.empty() && !endpoint.empty()) {
    auto endpoint_parts = splitURL(endpoint);
    if (endpoint_parts && !endpoint_parts->host.empty() &&
        equalsIgnoringCase(endpoint_parts->host, parts->host) &&
        p.rfind(bucket + "/", 0) == 0) {
      return p.substr(bucket.size() + 1);
    }
  }
  return "";
}

}  // namespace nb::s3
