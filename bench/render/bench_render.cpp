// RenderBody on typical 10 KB posts, one thread and eight, and on long runs of the characters
// that make Markdown and HTML parsers backtrack, to show rendering time grows linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "body/render/body.h"

namespace {

// Least size of each generated post. The builders check it only before starting a section, so a
// post ends on a whole section and runs past 10,240 bytes by less than one section.
constexpr size_t kPostSize = 10 * 1024;

std::string markdownPost() {
  std::string post;
  // The section number goes into headings, links, code and image paths, so no section is an exact
  // repeat of another.
  for (int section = 0; post.size() < kPostSize; ++section) {
    std::string n = std::to_string(section);
    post += "## Section " + n + ": notes on the *release*\n\n";
    post += "This is **paragraph " + n + "** with a [link](https://example.com/page/" + n +
            "?a=1&b=2), some `inline code`, ~~old text~~ and an address www.example.org.\n"
            "A second line follows the first one, and it wraps hard.\n\n";
    post += "- first item with *emphasis*\n- second item\n- [x] a task that is done\n\n";
    post +=
        "| Name | Size | Notes |\n|:-----|-----:|:-----:|\n| alpha | 10 | ok |\n"
        "| beta | 20 | <b>bold</b> |\n\n";
    post += "> A quoted remark about section " + n + ".\n\n";
    post += "```cpp\nint main() { return " + n + "; }\n```\n\n";
    // The blank line after the definition closes it, so the next section's heading starts a block
    // of its own.
    post += "![diagram](/attach/" + n + ".png \"Diagram\")\n\nTerm " + n + "\n: its meaning\n\n";
  }
  return post;
}

// Blocks follow each other with no newline, and the ampersand in the link is already an entity,
// unlike the bare one in the Markdown post.
std::string richHTMLPost() {
  std::string post;
  for (int section = 0; post.size() < kPostSize; ++section) {
    std::string n = std::to_string(section);
    post += "<h2>Section " + n + "</h2>";
    post += "<p>This is <strong>paragraph " + n +
            "</strong> with a <a href=\"https://example.com/" + n +
            "?a=1&amp;b=2\">link</a>, <em>emphasis</em> and <span style=\"color:red;"
            "font-weight:bold\">styled text</span>.<br>A second line.</p>";
    post += "<ul><li>first item</li><li>second <code>item</code></li></ul>";
    post +=
        "<table><thead><tr><th>Name</th><th>Size</th></tr></thead><tbody><tr><td>alpha</td>"
        "<td>10</td></tr><tr><td>beta</td><td>20</td></tr></tbody></table>";
    post += "<blockquote><p>A quoted remark.</p></blockquote>";
    post += "<p><img src=\"/attach/" + n + ".png\" alt=\"diagram\"></p>";
  }
  return post;
}

// Bytes are counted from the input body, not from the rendered output, so the throughput of the
// two formats can be compared per byte of source.
void renderRepeatedly(benchmark::State& state, const std::string& body) {
  for (auto _ : state) benchmark::DoNotOptimize(nb::RenderBody(body));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_RenderBodyMarkdown10K(benchmark::State& state) {
  // The library calls this function several times and from eight threads. The static is built
  // once, before the timed loop, and all threads then read the same string.
  static const std::string body = markdownPost();
  renderRepeatedly(state, body);
}
// Wall time includes time spent blocked, which CPU time would hide, so waiting between the eight
// threads would show in the figures.
BENCHMARK(BM_RenderBodyMarkdown10K)->Threads(1)->Threads(8)->UseRealTime();

void BM_RenderBodyRichHTML10K(benchmark::State& state) {
  static const std::string body = richHTMLPost();
  renderRepeatedly(state, body);
}
BENCHMARK(BM_RenderBodyRichHTML10K)->Threads(1)->Threads(8)->UseRealTime();

// The argument counts repeats of the unit, not bytes: 50,000 repeats of a four-character unit make
// a body of 200,000 bytes. N is that same count, and as the unit's length is fixed, linear growth
// in one is linear growth in the other.
void renderRepeats(benchmark::State& state, std::string_view unit) {
  std::string body;
  for (int64_t i = 0; i < state.range(0); ++i) body.append(unit);
  for (auto _ : state) benchmark::DoNotOptimize(nb::RenderBody(body));
  state.SetComplexityN(state.range(0));
}

// Defines the function and registers it; the use supplies the last semicolon. The sizes run are
// 500, 1,000, 10,000 and 50,000. Complexity fits the times to a straight line and reports the
// error of the fit, so faster growth shows as a large error and does not fail the run.
#define NB_REPEAT_BENCHMARK(name, unit)                              \
  void name(benchmark::State& state) { renderRepeats(state, unit); } \
  BENCHMARK(name)->RangeMultiplier(10)->Range(500, 50000)->Complexity(benchmark::oN)

// None of these openings is ever closed, so a parser that searched to the end of the text from
// each one would do quadratic work.
NB_REPEAT_BENCHMARK(BM_RepeatsCommentOpen, "<!--");
NB_REPEAT_BENCHMARK(BM_RepeatsBracket, "[");
NB_REPEAT_BENCHMARK(BM_RepeatsAsterisk, "*");
NB_REPEAT_BENCHMARK(BM_RepeatsPipe, "|");

}  // namespace
