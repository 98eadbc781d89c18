/*
 * Turns free text into a short slug of letters, digits and single hyphens, and builds site paths
 * from slugs. Slugify filters the characters, trims hyphens and then limits the length. The path
 * helpers do not slugify: they drop outer slashes and escape what they are given.
 */
#include "core/web/slug.h"

#include <unicode/uchar.h>

#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "core/web/utf8_codec.h"

namespace nb {
namespace {

constexpr size_t kMaxSlugChars = 48;
constexpr size_t kMaxSlugBytes = 96;

bool isSeparator(char32_t c) { return c == U' ' || c == U'-' || c == U'_' || c == 0x3000; }

bool isSlugChar(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return u_isalpha(cp) || u_isdigit(cp);
}

void trimHyphens(std::u32string& s) {
  const size_t begin = s.find_first_not_of(U'-');
  if (begin == std::u32string::npos) {
    s.clear();
    return;
  }
  s = s.substr(begin, s.find_last_not_of(U'-') - begin + 1);
}

// A run of separators becomes one hyphen, while other signs vanish without leaving one: "C++ &
// Go!" gives "c-go". A hyphen can remain at the end, which Slugify trims.
std::u32string slugCharacters(std::string_view text) {
  const std::u32string chars = detail::decodeUtf8(trimSpace(toLowerUnicode(text)));
  std::u32string out;
  bool after_separator = false;
  for (char32_t c : chars) {
    if (isSlugChar(c)) {
      out += c;
      after_separator = false;
    } else if (isSeparator(c) && !out.empty() && !after_separator) {
      out += U'-';
      after_separator = true;
    }
  }
  return out;
}

// Characters are limited first, then bytes: 60 Chinese characters of three bytes shrink to 48 (144
// bytes) and then to 32 (96 bytes). Hyphens are trimmed after each cut because it may leave one at
// the end.
void limitLength(std::u32string& slug) {
  if (slug.size() > kMaxSlugChars) {
    slug.resize(kMaxSlugChars);
    trimHyphens(slug);
  }
  while (detail::encodeUtf8(slug).size() > kMaxSlugBytes && slug.size() > 1) {
    slug.pop_back();
    trimHyphens(slug);
  }
}

std::string trimSlashes(std::string_view s) {
  const size_t begin = s.find_first_not_of('/');
  if (begin == std::string_view::npos) return "";
  return std::string(s.substr(begin, s.find_last_not_of('/') - begin + 1));
}

std::string prefixedPath(std::string_view prefix, std::string_view slug) {
  return std::string(prefix) + detail::pathSegmentEscape(trimSlashes(slug));
}

}  // namespace

std::string Slugify(std::string_view text) {
  std::u32string slug = slugCharacters(text);
  trimHyphens(slug);
  limitLength(slug);
  if (slug.empty()) return "post";
  return detail::encodeUtf8(slug);
}

// A blank slug falls back to the title, but one made only of signs does not: "!!!" gives "post".
std::string NormalizePostSlug(std::string_view slug, std::string_view title) {
  const std::string given = trimSpace(slug);
  return Slugify(given.empty() ? title : std::string_view(given));
}

std::string BoardPath(std::string_view slug) { return prefixedPath("/board/", slug); }
std::string CategoryPath(std::string_view slug) { return prefixedPath("/category/", slug); }
std::string TagPath(std::string_view slug) { return prefixedPath("/tag/", slug); }
std::string ProfilePath(std::string_view slug) { return prefixedPath("/profile/", slug); }

std::string TopicPath(int64_t post_id, std::string_view slug) {
  const std::string segment = detail::pathSegmentEscape(trimSlashes(slug));
  std::string path = "/topic/" + std::to_string(post_id);
  // With an empty slug the path stops at the id, as in "/topic/42", without a trailing slash.
  if (!segment.empty()) path += "/" + segment;
  return path;
}

}  // namespace nb
