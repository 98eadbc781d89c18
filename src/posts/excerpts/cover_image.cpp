// The cover image a list shows for a post: the first usable image of its body.
#include <re2/re2.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/store/attach_rows.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"
#include "attach/store/shown_images.h"
#include "core/web/text.h"
#include "posts/excerpts/excerpts.h"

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

// Only addresses of the two outside stores change: the image host's stable paths take their
// relative form and its expiring links become the stable address of their attachment (or of
// the owner's); object-store links are handed out signed when their attachment is open to
// everyone (lists are shared between readers), else in their stable form.
std::string resolveFeedImageURLScoped(std::string_view url, std::string_view scope,
                                      int64_t owner_id) {
  const std::string address = sanitizeFeedImageURL(url);
  if (address.empty()) return "";
  if (!attachdrv::ParseQuarnelStableKey(address).empty()) {
    return attachdrv::StabilizeQuarnelURL(address);
  }
  if (attachdrv::IsQuarnelDLURL(address) || attachdrv::IsQuarnelThumbWorkerURL(address)) {
    return sanitizeFeedImageURL(stabilizeQuarnelTextScoped(address, scope, owner_id));
  }
  if (attachdrv::ObjectKeyFromURL(address).empty()) return address;
  return attachdrv::SignR2URL("", address,
                              [](const Row& row) { return attachOpenToEveryone(row); });
}

void dropCoversNotShown(Rows& rows) {
  std::vector<std::string> covers;
  for (const Row& row : rows) {
    if (row.contains("cover_url")) covers.push_back(AsString(Col(row, "cover_url")));
  }
  if (covers.empty()) return;
  const std::unordered_set<std::string> not_shown = storedImagesNotShown(covers);
  if (not_shown.empty()) return;
  for (Row& row : rows) {
    if (row.contains("cover_url") && not_shown.contains(AsString(Col(row, "cover_url")))) {
      row.erase("cover_url");
    }
  }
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
