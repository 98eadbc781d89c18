// The cover image a list shows for a post: the first usable image of its body.
#include <re2/re2.h>

#include "core/web/text.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

// Each thread keeps its own compiled patterns: a shared RE2 serialises every listing worker on
// its internal cache lock.
// The greedy run before "src" makes the last src attribute of the first matching tag count.
const RE2& htmlImagePattern() {
  thread_local const RE2 pattern("(?is)<img[^>]+src\\s*=\\s*[\"']([^\"']+)[\"']");
  return pattern;
}

const RE2& markdownImagePattern() {
  thread_local const RE2 pattern("!\\[[^\\]]*\\]\\(\\s*<?([^)\\s>]+)");
  return pattern;
}

std::string firstMatch(std::string_view body, const RE2& pattern) {
  std::string address;
  if (!RE2::PartialMatch(body, pattern, &address)) return "";
  return address;
}

}  // namespace

std::string firstBodyImageURLScoped(std::string_view body, std::string_view scope,
                                    int64_t owner_id) {
  const std::string trimmed = trimSpace(body);
  if (trimmed.empty()) return "";
  for (const RE2* pattern : {&htmlImagePattern(), &markdownImagePattern()}) {
    const std::string candidate = firstMatch(trimmed, *pattern);
    if (candidate.empty()) continue;
    std::string cover = resolveFeedImageURLScoped(candidate, scope, owner_id);
    if (!cover.empty()) return cover;
  }
  return "";
}

// Attachment storage drivers are not part of this server yet: with no image-host or object-store
// addresses to rewrite, every sanitised address is served as it is.
std::string resolveFeedImageURLScoped(std::string_view url, std::string_view, int64_t) {
  return sanitizeFeedImageURL(url);
}

std::string sanitizeFeedImageURL(std::string_view url) {
  const std::string address = trimSpace(url);
  if (address.starts_with("/attach/") || address.starts_with("https://") ||
      address.starts_with("http://")) {
    return address;
  }
  if (address.starts_with("//")) return "https:" + address;
  return "";
}

}  // namespace nb
