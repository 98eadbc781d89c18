#include <array>

#include "body/render/body.h"
#include "body/render/patterns.h"

namespace nb {

namespace {

// There is deliberately no prefix for h6.
constexpr std::array<std::string_view, 31> kHTMLPrefixes = {
    "<p",    "<div",   "<h1",    "<h2",    "<h3",     "<h4",         "<h5",  "<br",
    "<span", "<ul",    "<ol",    "<li",    "<strong", "<em",         "<b",   "<i",
    "<u",    "<s",     "<a ",    "<a>",    "<img",    "<blockquote", "<pre", "<code",
    "<font", "<table", "<thead", "<tbody", "<tr",     "<th",         "<td"};

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (lowerASCII(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool startsWithHTMLPrefix(std::string_view text) {
  for (std::string_view prefix : kHTMLPrefixes) {
    if (startsWithIgnoringCase(text, prefix)) return true;
  }
  return false;
}

}  // namespace

// Every prefix begins with "<", so looking at each "<" once finds any of them anywhere; white
// space around the text cannot hold one, so the text needs no trimming or copying.
bool LooksLikeHTML(std::string_view text) {
  if (text.find('>') == std::string_view::npos) return false;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (startsWithHTMLPrefix(text.substr(at))) return true;
  }
  return false;
}

bool isLooseBreakHTML(std::string_view html) {
  return render_detail::replaceAll(html, render_detail::patterns().loose_tag, "").find('<') ==
         std::string::npos;
}

}  // namespace nb
