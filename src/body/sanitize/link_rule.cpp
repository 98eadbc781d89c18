#include "body/sanitize/link_rule.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "body/sanitize/url_check.h"
#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

// Link types that only describe the link or keep something from its target. "opener" is not
// among them: it hands the opened page the forum tab.
constexpr std::array<std::string_view, 16> kHarmlessLinkTypes = {
    "alternate", "author",   "bookmark",   "external", "help",   "license",   "me",  "next",
    "nofollow",  "noopener", "noreferrer", "prev",     "search", "sponsored", "tag", "ugc"};

constexpr std::array<std::string_view, 4> kTargetKeywords = {"_blank", "_self", "_parent", "_top"};

constexpr std::string_view kBlanks = " \t\n\r\f";

bool isListed(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void addToken(std::vector<std::string>& tokens, std::string_view token) {
  if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.emplace_back(token);
}

template <typename Visit>
void forEachToken(std::string_view text, Visit visit) {
  for (size_t i = text.find_first_not_of(kBlanks); i != std::string_view::npos;
       i = text.find_first_not_of(kBlanks, i)) {
    const size_t end = std::min(text.find_first_of(kBlanks, i), text.size());
    visit(text.substr(i, end - i));
    i = end;
  }
}

// The site's values (when the link leads away), then the author's harmless ones, lower-cased.
std::vector<std::string> relTokens(bool leads_away, const std::optional<std::string>& rel) {
  std::vector<std::string> tokens;
  if (leads_away) forEachToken(kSiteLinkRel, [&](std::string_view t) { addToken(tokens, t); });
  if (!rel) return tokens;
  forEachToken(toLower(*rel), [&](std::string_view token) {
    if (isListed(kHarmlessLinkTypes, token)) addToken(tokens, token);
  });
  return tokens;
}

// A named target would load the link into another window or frame of that name: only the
// keywords are kept, and a name becomes a new tab.
std::string targetKeyword(std::string_view target) {
  std::string keyword = toLower(trim(target));
  return isListed(kTargetKeywords, keyword) ? keyword : std::string("_blank");
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& token : tokens) {
    if (!out.empty()) out.push_back(' ');
    out.append(token);
  }
  return out;
}

}  // namespace

bool leadsAwayFromPage(std::string_view href) {
  if (!isSafeURL(href)) return false;
  const size_t first = href.find_first_not_of(kBlanks);
  return first == std::string_view::npos || href[first] != '#';
}

void AnchorLinkRule::note(std::string_view name, std::string_view value) {
  std::optional<std::string>* slot = name == "href"     ? &href_
                                     : name == "rel"    ? &rel_
                                     : name == "target" ? &target_
                                                        : nullptr;
  if (slot != nullptr && !slot->has_value()) slot->emplace(value);
}

void AnchorLinkRule::appendTo(std::string& out) const {
  const bool leads_away = href_.has_value() && leadsAwayFromPage(*href_);
  std::vector<std::string> tokens = relTokens(leads_away, rel_);
  const std::string target = target_ ? targetKeyword(*target_) : std::string();
  if (!target.empty()) addToken(tokens, "noopener");
  // Every value written here is a plain lower-case word: nothing needs escaping.
  if (!tokens.empty()) out.append(" rel=\"").append(joined(tokens)).append("\"");
  if (!target.empty()) out.append(" target=\"").append(target).append("\"");
}

}  // namespace nb::sanitize_detail
