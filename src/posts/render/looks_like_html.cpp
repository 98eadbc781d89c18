/*
 * Decides whether a body is treated as HTML or as plain text, by searching for known tag openings,
 * and whether its markup consists of loose tags alone.
 */
#include <array>

#include "core/web/text.h"
#include "posts/render/body.h"
#include "posts/render/patterns.h"

namespace nb {

namespace {

// There is deliberately no prefix for h6.
constexpr std::array<std::string_view, 31> kHTMLPrefixes = {
    "<p",    "<div",   "<h1",    "<h2",    "<h3",     "<h4",         "<h5",  "<br",
    "<span", "<ul",    "<ol",    "<li",    "<strong", "<em",         "<b",   "<i",
    "<u",    "<s",     "<a ",    "<a>",    "<img",    "<blockquote", "<pre", "<code",
    "<font", "<table", "<thead", "<tbody", "<tr",     "<th",         "<td"};

// Most prefixes have no end mark, so "<p" also accepts "<pre" and "<path". "<a " and "<a>" do have
// one, which keeps "<abbr" from matching.
bool startsWithHTMLPrefix(std::string_view text) {
  for (std::string_view prefix : kHTMLPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// Every prefix begins with "<", so looking at each "<" once finds any of them anywhere.
bool LooksLikeHTML(std::string_view text) {
  std::string lower = toLower(trim(text));
  if (lower.find('>') == std::string::npos) return false;
  std::string_view rest = lower;
  for (size_t at = rest.find('<'); at != std::string_view::npos; at = rest.find('<', at + 1)) {
    if (startsWithHTMLPrefix(rest.substr(at))) return true;
  }
  return false;
}

// Removes the loose tags and checks that no "<" is left; text without any "<" passes too.
bool isLooseBreakHTML(std::string_view html) {
  return render_detail::replaceAll(html, render_detail::patterns().loose_tag, "").find('<') ==
         std::string::npos;
}

}  // namespace nb
