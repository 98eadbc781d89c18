/*
 * Checks prepareForParser, which edits markup before Gumbo parses it by putting an empty comment
 * in place of tags it will not let through. Small cases compare its exact output, and a seeded
 * random test parses the guarded markup and measures the tree that results. The last test runs the
 * whole sanitiser over very large repetitive bodies and has unsafeParts judge the output. The
 * nesting and attribute tests use kMaxNesting and kMaxAttributes by name and so follow a change of
 * these limits, while the repeat counts of the last test are fixed.
 */
#include "body/sanitize/parse_guard.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <random>
#include <string>
#include <vector>

#include "body/sanitize/sanitize.h"
#include "safe_html_check.h"

namespace nb::sanitize_detail {
namespace {

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

struct GuardCase {
  std::string html;
  std::string want;
};

TEST(PrepareForParser, RemovesWhatTheParserWouldReadAsRawText) {
  // Closed script, style, title and noscript elements go with their content and leave one empty
  // comment. A script without an end tag loses only its start tag, so the text after it survives.
  // Textarea, svg, math, iframe and xmp also lose just the start tag, and their end tags stay in
  // the result. An end tag has to match by its whole name: scripty does not end a script.
  const std::vector<GuardCase> cases = {
      {"a<script>x<b>y</b></script>b", "a<!---->b"},
      {"a<SCRIPT type=x>x</script >b", "a<!---->b"},
      {"a<script>x</scripty></script>b", "a<!---->b"},
      {"a<script>no end <b>y</b>", "a<!---->no end <b>y</b>"},
      {"<style>p{}</style><title>t</title><noscript>n</noscript>", "<!----><!----><!---->"},
      {"<textarea><b>x</b></textarea>", "<!----><b>x</b></textarea>"},
      {"<svg><g>x</g></svg><math>y</math>", "<!----><g>x</g></svg><!---->y</math>"},
      {"<iframe src=x>f</iframe><xmp>a</xmp>", "<!---->f</iframe><!---->a</xmp>"},
      // What the tokenizer does not read as a tag is left alone.
      {"<!--<script>x</script>-->", "<!--<script>x</script>-->"},
      {"<b title=\"<script>\">x</b>", "<b title=\"<script>\">x</b>"},
      {"a < script>x", "a < script>x"},
  };
  for (const GuardCase& c : cases) EXPECT_EQ(prepareForParser(c.html), c.want) << c.html;
}

TEST(PrepareForParser, LimitsNestingAndAttributes) {
  // Five more than the limit: the div at depth kMaxNesting still passes, and each one after it
  // turns into its own comment.
  std::string deep = repeat("<div>", kMaxNesting + 5);
  EXPECT_EQ(prepareForParser(deep), repeat("<div>", kMaxNesting) + repeat("<!---->", 5));

  std::string many_attributes = "<b";
  // The loop includes kMaxAttributes itself, so the tag carries one attribute too many. The whole
  // start tag is then replaced, not just the surplus attribute, and its end tag stays behind.
  for (size_t i = 0; i <= kMaxAttributes; ++i) many_attributes += " a" + std::to_string(i);
  EXPECT_EQ(prepareForParser(many_attributes + ">x</b>"), "<!---->x</b>");

  // Tags after every form of comment the tokenizer ends are counted, as the parser sees them.
  for (std::string_view comment :
       {"<!-->", "<!--->", "<!---->", "<!-- x -->", "<!-- x --->", "<!-- x --!>", "<!-- x ---!>",
        "<? x>", "<!x>", "</ x>", "<!DOCTYPE html>", "<![CDATA[x>"}) {
    // One div over the limit, so the last must have become a comment. Were the guard to think the
    // opening construct still open, it would take the divs for comment text, leave them alone, and
    // the result would end in a plain div.
    std::string html = std::string(comment) + repeat("<div>", kMaxNesting + 1);
    EXPECT_TRUE(prepareForParser(html).ends_with("<div><!---->")) << comment;
  }

  // Closed elements, and elements the parser closes itself, do not add up.
  for (std::string_view flat : {"<div>x</div>", "<li>x", "<p>x", "<td>x", "<p><b>x</b></p>",
                                "<ul><li>a<li>b</ul>", "<table><tr><td>x</table>"}) {
    // Three times as many repeats as the nesting limit, yet nothing may change. A guard that
    // counted start tags without the implied ends, such as one li closing the li before it, would
    // fail here.
    std::string html = repeat(flat, 3 * kMaxNesting);
    EXPECT_EQ(prepareForParser(html), html) << flat;
  }
}

// Uses its own stack instead of recursion, so measuring a very deep tree cannot exhaust the call
// stack. The root counts as 0, and a text or comment node counts as one level below its parent.
size_t treeDepth(const GumboNode* root) {
  size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, size_t>> pending = {{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    // Only these node types keep their children in v.element; for text and comments another member
    // of the union is in use.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    for (unsigned i = 0; i < node->v.element.children.length; ++i) {
      pending.push_back(
          {static_cast<const GumboNode*>(node->v.element.children.data[i]), depth + 1});
    }
  }
  return deepest;
}

size_t parsedDepth(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  // Zero stops the parser from recording errors, which broken markup of this size would otherwise
  // pile up.
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  // Measured before the output is destroyed, because the nodes belong to it.
  size_t depth = treeDepth(output->root);
  gumbo_destroy_output(&options, output);
  return depth;
}

// Markup soups built from bits known to make the parser nest, re-open or move elements: after
// the guard the parser's tree stays within a small multiple of the nesting limit.
TEST(PrepareForParser, BoundsTheParsersNesting) {
  const std::vector<std::string> bits = {
      "<div>",          "</div>",      "<p>",         "</p>",       "<b>",
      "</b>",           "<b id=1>",    "<i>x</p>",    "<a>",        "</a>",
      "<table>",        "</table>",    "<td>",        "</td>",      "<tr>",
      "<li>",           "</li>",       "<ul>",        "</ul>",      "<span>",
      "</span>",        "<option>",    "<select>",    "</select>",  "<svg>",
      "<math>",         "<style>",     "</style>",    "<script>",   "</script>",
      "<!--",           "-->",         "<![CDATA[",   "]]>",        "<textarea>",
      "</textarea>",    "x",           "<table><td>", "<font>",     "</font>",
      "<nobr>",         "<button>",    "<h1>",        "</h1>",      "<dd>",
      "<caption>",      "<col>",       "<object>",    "<template>", "</template>",
      "<body>",         "<a title=\"", "\">",         "'",          "=",
      "<b a=\"</b>\">", "</ b>",       "<!x>",        "<image>",    "<form>",
      "</form>",        "<br>",        "</br>",       "<em><p>",    "<summary>",
      "<center>",       "<marquee>"};
  // The fixed seed gives the same soups on every run. The C++ standard fixes the sequence of
  // mt19937, and taking remainders avoids the distributions, whose results may differ between
  // libraries.
  std::mt19937 random(20240611);
  for (int soup = 0; soup < 60; ++soup) {
    std::vector<std::string> chosen;
    // Picks one to ten bits, possibly the same one twice. The 4000 draws below come from this
    // small set, so a soup repeats a few patterns heavily and nesting has a chance to build up.
    for (size_t k = random() % 10 + 1; k > 0; --k) chosen.push_back(bits[random() % bits.size()]);
    std::string html;
    for (int i = 0; i < 4000; ++i) html += chosen[random() % chosen.size()];
    // The factor leaves room for elements the parser supplies itself, such as tbody and tr around
    // a bare td, and for formatting it re-opens.
    EXPECT_LE(parsedDepth(prepareForParser(html)), 4 * kMaxNesting) << html.substr(0, 200);
  }
}

// Bodies of tens of thousands of repeats that make a plain HTML5 parse quadratic in time or
// memory come out safe, through the guard or, for memory, through the parse budget.
TEST(SanitizeRichHTML, SurvivesPathologicalRepeats) {
  std::string distinct_formatting;
  // HTML parsers keep at most three identical formatting elements for re-opening; a different id
  // on each gets past that cap.
  for (int i = 0; i < 20000; ++i) distinct_formatting += "<b id=" + std::to_string(i) + ">x";
  std::string attribute_bomb = "<b";
  for (int i = 0; i < 30000; ++i) attribute_bomb += " a" + std::to_string(i);
  // Distinct formatting elements that every paragraph re-opens as copies.
  std::string reconstruct_bomb = "<div><p>";
  // 120 titles of about 2000 bytes are some 240 KB. Copied into each of the 3000 paragraphs below,
  // they would come to roughly 720 MB.
  for (int i = 0; i < 120; ++i) {
    reconstruct_bomb += "<b title=" + std::to_string(i) + std::string(2000, 'x') + ">";
  }
  reconstruct_bomb += "</p>" + repeat("<p>x</p>", 3000);
  const std::vector<std::string> bodies = {repeat("<!--", 50000),
                                           repeat("[", 50000),
                                           repeat("*", 50000),
                                           repeat("|", 50000),
                                           repeat("<div>", 20000),
                                           repeat("<b>", 20000),
                                           repeat("<a>", 20000),
                                           repeat("<table>", 20000),
                                           repeat("<i>x</p>", 20000),
                                           repeat("<ul><li>", 20000),
                                           repeat("<svg><path/>", 20000),
                                           repeat("<td>", 20000),
                                           repeat("<script>", 20000),
                                           repeat("<!---->", 20000),
                                           repeat("&#1", 50000),
                                           "<p style=\"" + repeat("url(", 50000) + "\">x</p>",
                                           distinct_formatting,
                                           attribute_bomb + ">x",
                                           reconstruct_bomb};
  for (const std::string& body : bodies) {
    std::string out = SanitizeRichHTML(body);
    EXPECT_EQ(nb::testing::unsafeParts(out), "") << body.substr(0, 40);
  }
  // The budget's way out: the markup is shown as text.
  EXPECT_EQ(SanitizeRichHTML(reconstruct_bomb).substr(0, 20), "&lt;div&gt;&lt;p&gt;");
}

}  // namespace
}  // namespace nb::sanitize_detail
