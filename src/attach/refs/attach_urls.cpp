// Finding attachment addresses and id lists in text.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/refs/refs_detail.h"
#include "core/web/input.h"
#include "core/web/text.h"

namespace nb {
namespace {

// Pulls addresses and ids out of text. Five patterns feed collectMatches, which takes one address
// from a match; extractWith runs a chosen set of them over the body and shares one set of seen
// addresses, so an address is kept once however it is written. The result is therefore grouped by
// pattern, not by position in the body. The two list splitters work without patterns, cutting at
// separators and dropping repeats in the same way.
const RE2& markdownImagePattern() {
  static const RE2 re(R"re(!\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\))re");
  return re;
}
const RE2& htmlImagePattern() {
  static const RE2 re(R"re((?i)<img[^>]+src\s*=\s*(?:["']([^"']+)["']|([^\s>]+)))re");
  return re;
}
const RE2& htmlMediaPattern() {
  static const RE2 re(R"re((?i)<(?:video|audio)[^>]+src\s*=\s*(?:["']([^"']+)["']|([^\s>]+)))re");
  return re;
}
const RE2& markdownLinkPattern() {
  // The character before the bracket belongs to the match, which keeps `![a](b)` from counting as
  // a link; its group does not capture, so the address is still capture 1.
  static const RE2 re(R"re((?:^|[^!])\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\))re");
  return re;
}
const RE2& htmlLinkPattern() {
  static const RE2 re(R"re((?i)<a[^>]+href\s*=\s*(?:["']([^"']+)["']|([^\s>]+)))re");
  return re;
}

std::string trimQuotes(std::string_view s) {
  std::string t = trim(s);
  size_t begin = t.find_first_not_of("\"'");
  if (begin == std::string::npos) return "";
  size_t end = t.find_last_not_of("\"'");
  return t.substr(begin, end - begin + 1);
}

// Appends the first non-empty capture of every match, left to right without overlap.
void collectMatches(const RE2& re, std::string_view text, std::vector<std::string>& out,
                    std::unordered_set<std::string>& seen) {
  const int groups = re.NumberOfCapturingGroups();
  // Slot 0 holds the whole match, which the step forward below needs.
  std::vector<re2::StringPiece> captures(groups + 1);
  size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED,
                  captures.data(), groups + 1)) {
    for (int i = 1; i <= groups; ++i) {
      // The HTML patterns have one group for a quoted value and one for a bare value; the one that
      // took no part is empty.
      if (captures[i].empty()) continue;
      // For `src=""` the bare group captures the two quotes, which trimQuotes turns into an empty
      // string that is then dropped.
      std::string address = trimQuotes(std::string_view(captures[i].data(), captures[i].size()));
      if (!address.empty() && seen.insert(address).second) out.push_back(std::move(address));
      break;
    }
    size_t end = static_cast<size_t>(captures[0].data() - text.data()) + captures[0].size();
    // Moves on by at least one character, so the loop ends whatever a pattern matches.
    pos = std::max(end, pos + 1);
  }
}

std::vector<std::string> extractWith(std::string_view body,
                                     std::initializer_list<const RE2*> patterns) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const RE2* re : patterns) collectMatches(*re, body, out, seen);
  return out;
}

}  // namespace

namespace detail {

// Images come first, then media, then links: `[a](x) ![b](y)` gives y, x.
std::vector<std::string> ExtractAttachURLs(std::string_view body) {
  return extractWith(body, {&markdownImagePattern(), &htmlImagePattern(), &htmlMediaPattern(),
                            &markdownLinkPattern(), &htmlLinkPattern()});
}

std::vector<std::string> splitAttachURLList(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::string all = trim(text);
  size_t start = 0;
  while (start <= all.size()) {
    // A CRLF leaves an empty piece between its two characters, dropped below: "a,b\r\na" gives a,
    // b.
    size_t stop = all.find_first_of(",\r\n", start);
    if (stop == std::string::npos) stop = all.size();
    std::string piece = trim(std::string_view(all).substr(start, stop - start));
    if (!piece.empty() && seen.insert(piece).second) out.push_back(std::move(piece));
    start = stop + 1;
  }
  return out;
}

}  // namespace detail

// An image written once in Markdown and once as an img tag with the same address counts as one.
int CountMarkdownImages(std::string_view body) {
  return static_cast<int>(extractWith(body, {&markdownImagePattern(), &htmlImagePattern()}).size());
}

std::vector<int64_t> ParseInt64CSV(std::string_view text) {
  std::vector<int64_t> ids;
  std::unordered_set<int64_t> seen;
  std::string all = trim(text);
  if (all.empty()) return ids;
  size_t start = 0;
  while (start <= all.size()) {
    size_t stop = all.find(',', start);
    if (stop == std::string::npos) stop = all.size();
    // Ids past the attachment id column name no attachment and are skipped.
    auto id = parseID(trim(std::string_view(all).substr(start, stop - start)));
    if (id && seen.insert(*id).second) ids.push_back(*id);
    start = stop + 1;
  }
  return ids;
}

}  // namespace nb
