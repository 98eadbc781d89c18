/*
 * Turns a stored body into HTML for display, with a process-wide cache in front. On a miss the
 * text gets LF line ends and is then treated as HTML or as Markdown; both ways pass through
 * enhanceBodyHTML. HTML that merely holds loose line breaks and a pipe is first tried as Markdown,
 * so that tables typed as text come out as tables.
 */
#include <optional>
#include <string>

#include "body/render/body.h"
#include "body/render/legacy_markdown.h"
#include "body/render/md_table.h"
#include "body/render/patterns.h"
#include "body/render/text_cache.h"
#include "body/sanitize/sanitize.h"
#include "core/web/text.h"
#include "platform/markdown/markdown.h"

namespace nb {

namespace {

using render_detail::patterns;
using render_detail::replaceAll;
using render_detail::replaceEach;

const markdown::Options& markdownOptions() {
  static const markdown::Options options{"nb-md-table", "table-wrap nb-md-table-wrap"};
  return options;
}

// Drops a CR directly before an LF; a CR standing alone stays.
std::string withLFLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Returns at least one line, and a final newline adds an empty one: "a\n" gives "a" and "".
std::vector<std::string> splitAtNewlines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t newline = text.find('\n', start);
    lines.emplace_back(
        text.substr(start, newline == std::string_view::npos ? newline : newline - start));
    if (newline == std::string_view::npos) return lines;
    start = newline + 1;
  }
}

// Receives the whole paragraph as paragraph[0] and its content as paragraph[1]. Whenever no table
// comes out, it returns the paragraph unchanged, so the replacement loses nothing.
std::string recoverPipeTable(const std::vector<std::string_view>& paragraph) {
  std::string_view inner = paragraph[1];
  if (toLower(inner).find("<table") != std::string::npos ||
      inner.find('|') == std::string_view::npos) {
    return std::string(paragraph[0]);
  }
  // Breaks become newlines before the other tags are stripped, since the table reader needs its
  // rows on separate lines.
  std::string text = replaceAll(inner, patterns().line_break, "\n");
  text = htmlUnescapeBasic(replaceAll(text, patterns().any_tag, ""));
  if (auto table = renderMDTableBlock(splitAtNewlines(text))) return std::move(*table);
  return std::string(paragraph[0]);
}

constexpr std::string_view kASCIISpace = " \t\n\r\f\v";

// The result points into `text` and must not outlive it.
std::string_view trimmedView(std::string_view text) {
  size_t begin = text.find_first_not_of(kASCIISpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kASCIISpace) + 1 - begin);
}

// A rendering that is empty after trimming counts as a failure.
std::optional<std::string> renderedMarkdown(std::string_view text) {
  Result<std::string> html = RenderMarkdownToHTML(text);
  if (!html.ok() || trimmedView(*html).empty()) return std::nullopt;
  return std::move(*html);
}

std::string renderRichHTML(const std::string& text) {
  if (isLooseBreakHTML(text) && text.find('|') != std::string::npos) {
    // If Markdown yields nothing, control falls through to the HTML path below.
    if (auto html = renderedMarkdown(looseHTMLToPlain(text))) {
      return SanitizeRichHTML(enhanceBodyHTML(*html));
    }
  }
  return SanitizeRichHTML(enhanceBodyHTML(recoverPipeTablesInHTML(text)));
}

std::string renderMarkdownBody(const std::string& text) {
  if (auto html = renderedMarkdown(text)) return SanitizeRichHTML(enhanceBodyHTML(*html));
  // The fallback renderer escapes every text itself, so its output is not sanitised.
  return enhanceBodyHTML(renderBodyLegacy(text));
}

std::string renderBodyUncached(std::string_view body) {
  std::string text = withLFLineEnds(body);
  if (LooksLikeHTML(text)) return renderRichHTML(text);
  return renderMarkdownBody(text);
}

// Every page that shows a body renders it again, and the HTML depends on the text alone.
TextKeyedCache<std::string>& renderedBodies() {
  // 32 MiB over 16 shards leaves 2 MiB for each; a text above 64 KiB is not kept and is rendered
  // on each call.
  static auto* bodies = new TextKeyedCache<std::string>(  // lives for the whole process
      32u << 20, 64u << 10, [](const std::string& html) { return html.size(); });
  return *bodies;
}

}  // namespace

// The key is the body as passed in, before line ends are changed. No lock is held while rendering,
// so two threads may render the same body; the second keep() then changes nothing.
std::string RenderBody(std::string_view body) {
  if (std::optional<std::string> kept = renderedBodies().find(body)) return std::move(*kept);
  std::string html = renderBodyUncached(body);
  renderedBodies().keep(body, html);
  return html;
}

Result<std::string> RenderMarkdownToHTML(std::string_view text) {
  std::string_view trimmed = trimmedView(text);
  // Blank text is a success with empty HTML, which renderedMarkdown turns into a failure.
  if (trimmed.empty()) return std::string();
  return markdown::toHTML(trimmed, markdownOptions());
}

std::string recoverPipeTablesInHTML(std::string_view html) {
  return replaceEach(html, patterns().whole_paragraph, 2, recoverPipeTable);
}

}  // namespace nb
