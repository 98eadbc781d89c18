// Body headings move one level down under the thread title.
#include "site/thread/body_headings.h"

#include <gtest/gtest.h>

namespace nb {
namespace {

// A heading drops one level, but h6 stays, as HTML has no h7. Escaped text, a quoted attribute
// value and longer names such as <header> are left alone, while a tag cut short, "<h3", is still
// changed.
TEST(DemoteBodyHeadings, MovesTagsNotTextOrAttributes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<h1>Intro</h1><p>x</p>", "<h2>Intro</h2><p>x</p>"},
      {"<h5 id=\"a\">five</h5><h6>six</h6>", "<h6 id=\"a\">five</h6><h6>six</h6>"},
      {"<p>&lt;h1&gt; stays text</p>", "<p>&lt;h1&gt; stays text</p>"},
      {"<a title=\"<h1>\" href=\"/\">h1</a>", "<a title=\"<h1>\" href=\"/\">h1</a>"},
      {"<hr><header>h</header>", "<hr><header>h</header>"},
      {"<h3", "<h4"},
  };
  for (const Case& c : cases) EXPECT_EQ(demoteBodyHeadings(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace nb
