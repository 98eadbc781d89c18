/*
 * Reduces HTML to plain text by a chain of pattern replacements, then decodes a handful of
 * entities. Tags go before entities are decoded, so "&lt;b&gt;" ends as the visible text "<b>" and
 * is not stripped as a tag. One variant keeps line breaks, the other collapses white space and
 * also feeds the length count.
 */
#include <array>
#include <utility>

#include "body/render/body.h"
#include "body/render/patterns.h"
#include "core/web/text.h"

namespace nb {

namespace {

using render_detail::patterns;
using render_detail::replaceAll;

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kBasicEntities = {{
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&amp;", "&"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&nbsp;", " "},
}};

}  // namespace

// Decodes in a single pass and never rescans what it wrote: "&amp;lt;" becomes "&lt;", not "<".
std::string htmlUnescapeBasic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', position)) {
    out.append(text.substr(position, at - position));
    // Unless an entity matches, the ampersand stands for itself and the scan resumes right after
    // it.
    position = at + 1;
    std::string_view rest = text.substr(at);
    std::string_view decoded = "&";
    for (const auto& [entity, character] : kBasicEntities) {
      if (rest.starts_with(entity)) {
        decoded = character;
        position = at + entity.size();
        break;
      }
    }
    out.append(decoded);
  }
  out.append(text.substr(position));
  return out;
}

std::string looseHTMLToPlain(std::string_view html) {
  const auto& p = patterns();
  std::string text = replaceAll(html, p.line_break, "\n");
  text = replaceAll(text, p.paragraph_end, "\n\n");
  text = replaceAll(text, p.paragraph_start, "");
  text = replaceAll(text, p.div_tag, "\n");
  text = replaceAll(text, p.span_tag, "");
  // Must come last of the replacements, or the tags that stand for line breaks would already be
  // gone.
  text = replaceAll(text, p.any_tag, "");
  return trim(htmlUnescapeBasic(text));
}

std::string HTMLToPlainText(std::string_view html) {
  const auto& p = patterns();
  std::string text = replaceAll(html, p.script_block, "");
  text = replaceAll(text, p.style_block, "");
  text = replaceAll(text, p.noscript_block, "");
  text = replaceAll(text, p.line_break, "\n");
  text = replaceAll(text, p.paragraph_end, "\n");
  text = replaceAll(text, p.any_tag, "");
  return collapseWhiteSpace(htmlUnescapeBasic(text));
}

size_t BodyContentRuneCount(std::string_view body) {
  std::string trimmed = trim(body);
  // A blank body counts as zero.
  if (trimmed.empty()) return 0;
  if (LooksLikeHTML(trimmed)) return utf8Length(HTMLToPlainText(trimmed));
  return utf8Length(trimmed);
}

}  // namespace nb
