#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/web/text.h"
#include "platform/markdown/markdown.h"
#include "posts/render/body.h"
#include "posts/render/legacy_markdown.h"
#include "posts/render/md_table.h"
#include "posts/render/patterns.h"
#include "posts/sanitize/sanitize.h"

namespace nb {

namespace {

using render_detail::patterns;
using render_detail::replaceAll;
using render_detail::replaceEach;

const markdown::Options& markdownOptions() {
  static const markdown::Options options{"nb-md-table", "table-wrap nb-md-table-wrap"};
  return options;
}

std::string withLFLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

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

std::string recoverPipeTable(const std::vector<std::string_view>& paragraph) {
  std::string_view inner = paragraph[1];
  if (toLower(inner).find("<table") != std::string::npos ||
      inner.find('|') == std::string_view::npos) {
    return std::string(paragraph[0]);
  }
  std::string text = replaceAll(inner, patterns().line_break, "\n");
  text = htmlUnescapeBasic(replaceAll(text, patterns().any_tag, ""));
  if (auto table = renderMDTableBlock(splitAtNewlines(text))) return std::move(*table);
  return std::string(paragraph[0]);
}

constexpr std::string_view kASCIISpace = " \t\n\r\f\v";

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

// Every page that shows a body renders it again, and the HTML depends on the text alone, so
// recent results are kept, keyed by the text itself, within a memory budget (oldest out first).
// A thread page looks up hundreds of comment bodies at once on every worker, so the cache is cut
// into shards by the text's hash, each with its own lock and its share of the budget.
class RenderedBodies {
 public:
  static constexpr size_t kBudgetBytes = 32u << 20;
  static constexpr size_t kLargestBody = 64u << 10;
  static constexpr size_t kShards = 16;

  std::optional<std::string> find(std::string_view body) {
    const size_t hash = TextHash{}(body);
    Shard& shard = shardOf(hash);
    std::lock_guard lock(shard.mu);
    auto it = shard.html.find(body);
    if (it == shard.html.end()) return std::nullopt;
    return it->second;
  }

  void keep(std::string_view body, const std::string& html) {
    if (body.size() > kLargestBody) return;
    Shard& shard = shardOf(TextHash{}(body));
    std::lock_guard lock(shard.mu);
    auto [it, added] = shard.html.emplace(std::string(body), html);
    if (!added) return;
    shard.bytes += it->first.size() + it->second.size();
    shard.order.push_back(&it->first);
    while (shard.bytes > kBudgetBytes / kShards && !shard.order.empty()) {
      auto oldest = shard.html.find(*shard.order.front());
      shard.order.pop_front();
      shard.bytes -= oldest->first.size() + oldest->second.size();
      shard.html.erase(oldest);
    }
  }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> html;
    std::deque<const std::string*> order;  // keys of html, oldest first (nodes do not move)
    size_t bytes = 0;
  };

  // The high bits pick the shard; the map itself buckets by the low ones.
  Shard& shardOf(size_t hash) { return shards_[(hash >> 48) % kShards]; }

  std::array<Shard, kShards> shards_;
};

RenderedBodies& renderedBodies() {
  static RenderedBodies* bodies = new RenderedBodies();  // lives for the whole process
  return *bodies;
}

}  // namespace

std::string RenderBody(std::string_view body) {
  if (std::optional<std::string> kept = renderedBodies().find(body)) return std::move(*kept);
  std::string html = renderBodyUncached(body);
  renderedBodies().keep(body, html);
  return html;
}

Result<std::string> RenderMarkdownToHTML(std::string_view text) {
  std::string_view trimmed = trimmedView(text);
  if (trimmed.empty()) return std::string();
  return markdown::toHTML(trimmed, markdownOptions());
}

std::string recoverPipeTablesInHTML(std::string_view html) {
  return replaceEach(html, patterns().whole_paragraph, 2, recoverPipeTable);
}

}  // namespace nb
